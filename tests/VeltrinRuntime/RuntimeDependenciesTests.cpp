#include "VeltrinRuntime/RuntimeDependencies.hpp"

#include <gtest/gtest.h>

#include "VeltrinRuntime/Input/InjectorClientHarness.hpp"
#include "VeltrinRuntime/Permissions/DisabledInputModePersister.hpp"
#include "VeltrinRuntime/Permissions/UnavailableHostPostEventAccessProvider.hpp"
#include "VeltrinRuntime/Support/AwaitableDriving.hpp"

namespace veltrin {
namespace {

using namespace awaitable_test;

struct EnabledBackend final : HelperRegistrationBackend {
    HelperRegistrationStatus currentStatus() override { return HelperRegistrationStatus::enabled; }
    std::expected<void, HelperRegistrationBackendFailure> registerHelper() override { return {}; }
    void unregister(UnregisterCompletion completion) override { completion({}); }
    void openLoginItemsSettings() override {}
};

struct NoRegistrationTimeouts final : HelperRegistrationTimeoutScheduling {
    struct Token final : HelperRegistrationTimeoutToken {
        void cancel() override {}
    };
    std::shared_ptr<HelperRegistrationTimeoutToken> schedule(double, std::function<void()>) override {
        return std::make_shared<Token>();
    }
};

struct Wiring {
    std::shared_ptr<runtime_test::ScriptedInjectorClientTransport> transport =
        std::make_shared<runtime_test::ScriptedInjectorClientTransport>();
    std::shared_ptr<HelperRegistrationService> registration = std::make_shared<HelperRegistrationService>(
        std::make_shared<EnabledBackend>(), std::make_shared<NoRegistrationTimeouts>());
    std::shared_ptr<HostCaptureSuppressionProbeBridge> bridge = std::make_shared<HostCaptureSuppressionProbeBridge>();
    std::shared_ptr<InputControlPreparationEvidenceStore> evidence =
        std::make_shared<InputControlPreparationEvidenceStore>();

    RuntimeInputPermissionWiring wire(bool withClient, bool withPersister) {
        auto client = withClient ? InjectorClient::make(transport,
                                                        std::make_shared<runtime_test::SettableContinuousTimeSource>())
                                 : nullptr;
        auto persister = withPersister ? std::make_shared<DisabledInputModePersister>() : nullptr;
        return wireRuntimeInputPermissions(std::make_shared<UnavailableHostPostEventAccessProvider>(), registration,
                                           client, persister, bridge, evidence, [] { return false; });
    }
};

// Control activation, the readiness publisher and the satellite evidence exist only with both
// an injector client and a persister.
TEST(RuntimeDependencies, PermissionWiringFollowsWhatExists) {
    struct Case {
        bool client;
        bool persister;
        bool control;
    };
    for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                          Case{false, false, false}}) {
        SCOPED_TRACE(testing::Message() << "client " << c.client << " persister " << c.persister);
        Wiring fixture;
        const auto wiring = fixture.wire(c.client, c.persister);
        ASSERT_TRUE(wiring.inputPermissions);
        EXPECT_EQ(wiring.controlActivationEnabled, c.control);
        EXPECT_EQ(wiring.preparationReadinessPublisher != nullptr, c.control);
        EXPECT_EQ(wiring.activeSatellitePermissionEvidence != nullptr, c.control);
    }
}

// Without a client the satellite's helper is reported unavailable, without asking anyone.
TEST(RuntimeDependencies, WithoutAClientTheHelperIsUnavailable) {
    Wiring fixture;
    const auto wiring = fixture.wire(false, true);
    auto checked = start(wiring.inputPermissions->check(RuntimeRole::satellite, false));
    ASSERT_TRUE(finishes(checked));
    const auto state = checked.get();
    ASSERT_TRUE(state.satelliteState());
    EXPECT_EQ(state.satelliteState()->helperRegistration.issue, InputPermissionIssue::helperUnavailable);
    EXPECT_TRUE(fixture.transport->requests().empty());
}

}  // namespace
}  // namespace veltrin
