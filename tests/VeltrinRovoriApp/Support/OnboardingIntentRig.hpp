#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.hpp"
#include "FakeHomeRuntime.hpp"
#include "FakeOnboardingRuntime.hpp"
#include "HomeIntentRig.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin::test_support {

// Applies a role for the pairing actions: records it, may wait at its gate, may fail.
class FakePairingRoleApplier final : public PairingRoleApplying {
public:
    asio::awaitable<std::expected<void, AppError>> applyPairingRole(RuntimeRole role) override {
        roles.push_back(role);
        if (holding) co_await gate.wait();
        if (failure) co_return std::unexpected(*failure);
        co_return std::expected<void, AppError>{};
    }
    std::vector<RuntimeRole> roles;
    bool holding = false;
    Gate gate;
    std::optional<AppError> failure;
};

// The invitation actions: every call recorded by name, each failing with `failure` when set;
// with `holding`, a call waits at `gate`.
class FakePairingInvitationActions final : public PairingInvitationActing {
public:
    asio::awaitable<Result> copyPendingInvitation() override { co_return co_await finish("copyPendingInvitation"); }
    asio::awaitable<Result> sharePendingInvitation() override { co_return co_await finish("sharePendingInvitation"); }
    asio::awaitable<Result> importManualPairingInvitation(std::string text) override {
        texts.push_back(std::move(text));
        co_return co_await finish("importManualPairingInvitation");
    }
    std::vector<std::string> calls;
    std::vector<std::string> texts;
    bool holding = false;
    Gate gate;
    std::optional<AppError> failure;

private:
    asio::awaitable<Result> finish(std::string name) {
        calls.push_back(std::move(name));
        if (holding) co_await gate.wait();
        if (failure) co_return std::unexpected(*failure);
        co_return Result{};
    }
};

// The runtime's import of a document's bytes; may fail. `beforeReturn` runs first, as the
// runtime publishes what it recorded of the import before it answers.
class FakeDocumentImporter final : public PairingInvitationImporting {
public:
    asio::awaitable<std::expected<void, AppError>> importPairingInvitation(Bytes data) override {
        imported.push_back(std::move(data));
        if (beforeReturn) beforeReturn();
        if (failure) co_return std::unexpected(*failure);
        co_return std::expected<void, AppError>{};
    }
    std::vector<Bytes> imported;
    std::optional<AppError> failure;
    std::function<void()> beforeReturn;
};

// Every document reads as a few bytes, or fails with `readFailure`; nothing is removed for real.
class FakeDocumentFileAccess final : public PairingDocumentFileAccess {
public:
    asio::awaitable<std::expected<Bytes, FileSystemError>> read(std::string path, std::size_t) override {
        reads.push_back(std::move(path));
        if (readFailure) co_return std::unexpected(*readFailure);
        co_return Bytes{1, 2, 3};
    }
    asio::awaitable<void> removeBestEffort(std::string path) override {
        removed.push_back(std::move(path));
        co_return;
    }
    std::vector<std::string> reads;
    std::vector<std::string> removed;
    std::optional<FileSystemError> readFailure;
};

// A model whose onboarding intents and pairing actions run on a manual main executor against
// fakes; each collaborator can be left out.
struct OnboardingIntentRig {
    struct Parts {
        bool onboardingRuntime = true;
        bool homeRuntime = true;
        bool pairing = true;  // role applier, document handler and invitation actions
    };

    ManualRuntimeScheduler main;
    std::shared_ptr<FakeOnboardingRuntime> runtime = std::make_shared<FakeOnboardingRuntime>();
    std::shared_ptr<FakeHomeRuntime> home = std::make_shared<FakeHomeRuntime>();
    std::shared_ptr<FakePairingRoleApplier> roleApplier = std::make_shared<FakePairingRoleApplier>();
    std::shared_ptr<FakePairingInvitationActions> actions = std::make_shared<FakePairingInvitationActions>();
    std::shared_ptr<FakeDocumentImporter> importer = std::make_shared<FakeDocumentImporter>();
    std::shared_ptr<FakeDocumentFileAccess> files = std::make_shared<FakeDocumentFileAccess>();
    std::shared_ptr<PairingDocumentHandler> handler = std::make_shared<PairingDocumentHandler>(importer, files);
    std::shared_ptr<RecordingHomeAnnouncer> announcer = std::make_shared<RecordingHomeAnnouncer>();
    std::shared_ptr<AppModel> model;

    OnboardingIntentRig() : OnboardingIntentRig(Parts{}) {}
    // The model's announcements go to `spoken` instead of `announcer`, which records them.
    explicit OnboardingIntentRig(std::shared_ptr<AccessibilityAnnouncing> spoken)
        : OnboardingIntentRig(Parts{}, std::nullopt, std::move(spoken)) {}
    // `helperSupervision`: what keeps the helper running; absent, a user service manager.
    explicit OnboardingIntentRig(Parts parts, std::optional<RuntimeRole> pairingRole = std::nullopt,
                                 std::shared_ptr<AccessibilityAnnouncing> spoken = nullptr,
                                 std::shared_ptr<const HelperSupervisionReading> helperSupervision = nullptr) {
        AppModel::Collaborators c;
        if (parts.onboardingRuntime) c.onboardingRuntime = runtime;
        if (parts.homeRuntime) c.homeRuntime = home;
        if (parts.pairing) {
            c.pairingRoleApplier = roleApplier;
            c.pairingDocumentHandler = handler;
            c.pairingInvitationActions = actions;
        }
        c.pairingRole = pairingRole;
        c.helperSupervision = std::move(helperSupervision);
        c.soundPreferences = std::make_shared<QuietSoundPreferences>();
        c.accessibilityAnnouncer = spoken ? std::move(spoken) : announcer;
        c.mainExecutor = &main;
        model = AppModel::make(std::move(c));
    }

    // Publishes an onboarding snapshot showing `d`.
    void show(const OnboardingDraft& d, bool cameraOperational = true,
              std::optional<RuntimeError> lastError = std::nullopt) {
        RuntimeSnapshot s;
        s.lifecycle = RuntimeLifecycle::onboarding;
        s.onboardingDraft = d;
        s.camera.operational = cameraOperational;
        s.lastError = std::move(lastError);
        s.controlPreparation.featureEnabled = true;
        model->apply(s, RuntimeMode::onboarding(d));
    }
    void settle() {
        for (int i = 0; i < 50; ++i) main.runDue();
    }
};

// A fresh draft with the given role.
inline OnboardingDraft draftWithRole(std::optional<RuntimeRole> role) {
    OnboardingDraft d = OnboardingDraft::fresh();
    d.draftID = configuration_test::draftA();
    d.role = role;
    return d;
}

// A draft every step of which is complete (the validation step is next).
inline OnboardingDraft completeDraft(RuntimeRole role = RuntimeRole::satellite) {
    OnboardingDraft d = draftWithRole(role);
    d.selectedPeerID = configuration_test::peerA();
    d.pairing = DraftPairing::reuseActive(configuration_test::peerA(), configuration_test::credentialA());
    d.cameraID = "cam-1";
    d.calibration = configuration_test::calibrationA();
    return d;
}

}  // namespace veltrin::test_support
