#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "VeltrinRuntime/Input/InjectorClientHarness.hpp"
#include "VeltrinRuntime/Permissions/LiveSatelliteInputPermissionProvider.hpp"
#include "VeltrinRuntime/Support/AwaitableDriving.hpp"

namespace veltrin {
namespace {

using namespace awaitable_test;
using runtime_test::idleStatus;
using Status = InputCapabilityStatus;

// A service manager whose unregistration completes at once.
struct ImmediateBackend final : HelperRegistrationBackend {
    std::atomic<int> unregistrations{0};
    HelperRegistrationStatus currentStatus() override { return HelperRegistrationStatus::enabled; }
    std::expected<void, HelperRegistrationBackendFailure> registerHelper() override { return {}; }
    void unregister(UnregisterCompletion completion) override {
        ++unregistrations;
        completion({});
    }
    void openLoginItemsSettings() override {}
};

struct NoTimeouts final : HelperRegistrationTimeoutScheduling {
    struct Token final : HelperRegistrationTimeoutToken {
        void cancel() override {}
    };
    std::shared_ptr<HelperRegistrationTimeoutToken> schedule(double, std::function<void()>) override {
        return std::make_shared<Token>();
    }
};

// The provider over the real registration service and injector client: a helper answering as a
// well-behaved one would, of the revision and instance the test sets.
struct SatellitePermissionWiringTest : ::testing::Test {
    std::mutex mutex;
    InjectorIPCStatus helper = idleStatus(3);
    std::shared_ptr<runtime_test::ScriptedInjectorClientTransport> transport =
        std::make_shared<runtime_test::ScriptedInjectorClientTransport>();
    std::shared_ptr<InjectorClient> client =
        InjectorClient::make(transport, std::make_shared<runtime_test::SettableContinuousTimeSource>());
    std::shared_ptr<ImmediateBackend> backend = std::make_shared<ImmediateBackend>();
    std::shared_ptr<HelperRegistrationService> registration =
        std::make_shared<HelperRegistrationService>(backend, std::make_shared<NoTimeouts>());
    LiveSatelliteInputPermissionProvider provider{registration, client, [] { return std::uint64_t{5000}; },
                                                  [] { return true; }};

    SatellitePermissionWiringTest() {
        transport->setResponder([this](const InjectorIPCRequest& request) -> std::optional<InjectorIPCClientResult> {
            std::lock_guard lock(mutex);
            return runtime_test::ScriptedInjectorClientTransport::acceptingResponse(request, helper);
        });
    }

    // The registration service's thread may still be ending the operation whose answer it
    // handed to the provider's queue, with that queue's executor in hand: one more operation
    // through the service lets it finish before the provider and its queue go.
    ~SatellitePermissionWiringTest() override {
        auto f = start(registration->status());
        EXPECT_TRUE(finishes(f));
    }

    SatelliteInputPermissionState check(bool requestAccess) {
        auto f = start(provider.checkSatellitePermissions(requestAccess));
        EXPECT_TRUE(finishes(f));
        return f.get();
    }
};

const SatelliteInputPermissionState allGranted{Status::granted(), Status::granted(), Status::granted(), 0};

TEST_F(SatellitePermissionWiringTest, ACurrentHelperPassesItsSelfTest) {
    EXPECT_EQ(check(true), allGranted);
    EXPECT_TRUE(client->snapshot().connected);
    EXPECT_EQ(backend->unregistrations, 0);
}

TEST_F(SatellitePermissionWiringTest, AnOutdatedHelperIsReplacedThroughTheService) {
    {
        std::lock_guard lock(mutex);
        helper = idleStatus(2);
    }
    client->connect([](InjectorClientResult) {});
    ASSERT_TRUE(waitUntil([&] { return client->snapshot().helperProtocolRevision == 2; }));
    {
        std::lock_guard lock(mutex);
        helper = InjectorIPCStatus{ipc_test::session(0xCD), InjectorIPCServicePhase::idle, false, false, 3};
    }
    EXPECT_EQ(check(false), allGranted);
    EXPECT_EQ(backend->unregistrations, 1);
    EXPECT_EQ(client->snapshot().helperInstanceID, ipc_test::session(0xCD));
}

}  // namespace
}  // namespace veltrin
