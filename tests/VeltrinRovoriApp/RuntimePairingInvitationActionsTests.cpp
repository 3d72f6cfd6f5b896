// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRovoriApp/RuntimePairingInvitationActions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Support/AppTestSupport.hpp"
#include "Support/FakeActionRuntime.hpp"
#include "VeltrinRovoriApp/PairingInvitationPresentationError.hpp"
#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Configuration/InMemoryCredentialRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryBootstrapSecretRepository.hpp"
#include "VeltrinRuntime/Pairing/InMemoryInvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/PairingCoordinatorError.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationCodec.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin {
namespace {

using test_support::FakeActionRuntime;
using test_support::runDueUntil;
using Result = PairingInvitationActing::Result;

// Invitation files offered to nobody: each export is kept, the offer completes at once.
class KeptExports final : public PairingTemporaryExportStoring {
public:
    asio::awaitable<std::expected<std::string, PairingShareError>> createExport(Bytes data) override {
        exported.push_back(std::move(data));
        co_return "/exports/" + std::to_string(exported.size()) + ".vtinvite";
    }
    asio::awaitable<void> removeExportBestEffort(std::string) override { co_return; }
    void removeExportNow(const std::string&) override {}
    std::vector<Bytes> exported;
};

class CompletingSession final : public PairingAirDropSession {
public:
    void startSharing(const std::string&, std::function<void(PairingAirDropCompletion)> completion) override {
        completion(PairingAirDropCompletion::success);
    }
};

class CompletingSessions final : public PairingAirDropSessionCreating {
public:
    std::unique_ptr<PairingAirDropSession> makeAirDropSession() override { return std::make_unique<CompletingSession>(); }
};

template <typename E>
bool failsWith(const Result& result, E error) {
    return !result && result.error().is<E>() && *result.error().as<E>() == error;
}

// A host whose stored draft holds a real pending invitation, and the runtime onboarding it.
struct InvitationRig {
    ManualRuntimeScheduler main;
    test_support::TemporaryFolder folder;
    std::shared_ptr<FileDraftRepository> drafts = std::make_shared<FileDraftRepository>(folder.path);
    std::shared_ptr<ConfigurationCoordinator> configuration = std::make_shared<ConfigurationCoordinator>(
        std::make_shared<FileConfigRepository>(folder.path), drafts, std::make_shared<InMemoryCredentialRepository>(),
        std::make_shared<InstallationIdentityStore>(folder.path, [] { return false; }),
        [] { return std::expected<void, ConfigurationError>{}; });
    std::shared_ptr<PairingCoordinator> pairing = std::make_shared<PairingCoordinator>(
        configuration, std::make_shared<InMemoryInvitationRegistry>(),
        std::make_shared<InMemoryBootstrapSecretRepository>(), configuration_test::peerA());
    std::shared_ptr<FakeActionRuntime> runtime = std::make_shared<FakeActionRuntime>();
    std::shared_ptr<InMemorySecretPasteboard> pasteboard = std::make_shared<InMemorySecretPasteboard>();
    std::shared_ptr<KeptExports> exports = std::make_shared<KeptExports>();
    RuntimePairingInvitationActions actions{
        runtime, runtime, pairing,
        ClipboardSecretCleaner::make(pasteboard, std::make_shared<TimerClipboardCleanupScheduler>(main)),
        PairingShareService::make(main, exports, std::make_shared<CompletingSessions>(),
                                  std::make_shared<TimerPairingShareTimeoutScheduler>(main))};
    OnboardingDraft hostDraft = OnboardingDraft::fresh();
    std::optional<PairingInvitation> invitation;

    InvitationRig() {
        auto draft = OnboardingDraft::fresh();
        draft.role = RuntimeRole::host;
        EXPECT_TRUE(drafts->save(draft));
        invitation = pairing->createInvitation(RuntimeRole::host, PairingCoordinator::invitationTTLms).value();
        hostDraft = **drafts->load();
        runtime->currentMode = RuntimeMode::onboarding(hostDraft);
    }

    Result run(asio::awaitable<Result> operation) {
        auto result = test_support::startOnMain(main, std::move(operation));
        EXPECT_TRUE(runDueUntil(main, [&] { return result->has_value(); }));
        return result->value_or(std::unexpected(AppError::cancellation()));
    }
};

TEST(RuntimePairingInvitationActions, CopyAndShareRefuseWithoutAHostInvitation) {
    const auto withRole = [](OnboardingDraft draft, std::optional<RuntimeRole> role) {
        draft.role = role;
        return draft;
    };
    const struct {
        const char* situation;
        std::function<RuntimeMode(const OnboardingDraft&)> mode;
        PairingCoordinatorError error;
    } cases[] = {
        {"measuring", [](const OnboardingDraft&) { return RuntimeMode::measuring(ActiveConfig{}); },
         PairingCoordinatorError::invitationUnavailable},
        {"a satellite draft",
         [&](const OnboardingDraft& d) { return RuntimeMode::onboarding(withRole(d, RuntimeRole::satellite)); },
         PairingCoordinatorError::roleMismatch},
        {"a draft without a role",
         [&](const OnboardingDraft& d) { return RuntimeMode::onboarding(withRole(d, std::nullopt)); },
         PairingCoordinatorError::roleMismatch},
        {"a host draft without pairing",
         [](OnboardingDraft d) {
             d.pairing.reset();
             return RuntimeMode::onboarding(d);
         },
         PairingCoordinatorError::invitationUnavailable},
        {"a calibrated satellite draft",
         [&](const OnboardingDraft& d) {
             return RuntimeMode::calibrating(CalibrationContext::draft(withRole(d, RuntimeRole::satellite)));
         },
         PairingCoordinatorError::roleMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        InvitationRig rig;
        rig.runtime->currentMode = c.mode(rig.hostDraft);
        EXPECT_TRUE(failsWith(rig.run(rig.actions.copyPendingInvitation()), c.error));
        EXPECT_TRUE(failsWith(rig.run(rig.actions.sharePendingInvitation()), c.error));
        EXPECT_EQ(rig.pasteboard->currentString(), std::nullopt);
        EXPECT_TRUE(rig.exports->exported.empty());
    }
}

TEST(RuntimePairingInvitationActions, CopyPutsTheManualTextOnTheClipboard) {
    InvitationRig rig;
    ASSERT_TRUE(rig.run(rig.actions.copyPendingInvitation()));
    const auto text = rig.pasteboard->currentString();
    ASSERT_TRUE(text);
    EXPECT_EQ(PairingInvitationCodec::decodeManualStructure(*text), *rig.invitation);

    // The draft being calibrated still has its invitation.
    rig.runtime->currentMode = RuntimeMode::calibrating(CalibrationContext::draft(rig.hostDraft));
    EXPECT_TRUE(rig.run(rig.actions.copyPendingInvitation()));

    rig.pasteboard->refusesWrites = true;
    const auto refused = rig.run(rig.actions.copyPendingInvitation());
    ASSERT_TRUE(failsWith(refused, PairingInvitationPresentationError::clipboardWriteFailed));
    EXPECT_EQ(refused.error().localizedDescription(),
              "No se pudo copiar la invitación al portapapeles. Vuelve a intentarlo.");
    EXPECT_EQ(refused.error().description(), "clipboardWriteFailed");
}

TEST(RuntimePairingInvitationActions, ShareHandsTheDocumentToTheShareService) {
    InvitationRig rig;
    ASSERT_TRUE(rig.run(rig.actions.sharePendingInvitation()));
    ASSERT_EQ(rig.exports->exported.size(), 1U);
    const auto& document = rig.exports->exported.front();
    EXPECT_EQ(PairingInvitationCodec::decodeStructure(std::string(document.begin(), document.end())), *rig.invitation);
    EXPECT_EQ(rig.pasteboard->currentString(), std::nullopt);

    // An invitation the coordinator no longer has fails with its error; nothing is shared.
    auto stale = rig.hostDraft;
    stale.pairing = DraftPairing::invitation(*parseUuid("e0000000-0000-4000-8000-00000000000a"), configuration_test::peerA());
    rig.runtime->currentMode = RuntimeMode::onboarding(stale);
    EXPECT_TRUE(failsWith(rig.run(rig.actions.sharePendingInvitation()), PairingCoordinatorError::invitationUnavailable));
    EXPECT_EQ(rig.exports->exported.size(), 1U);
}

TEST(RuntimePairingInvitationActions, PastedTextIsImportedUnchanged) {
    InvitationRig rig;
    EXPECT_TRUE(rig.run(rig.actions.importManualPairingInvitation("VT2-abc")));
    EXPECT_EQ(rig.runtime->importedText, "VT2-abc");
    rig.runtime->importResult = std::unexpected(PairingCoordinatorError::roleMismatch);
    EXPECT_TRUE(failsWith(rig.run(rig.actions.importManualPairingInvitation("VT2-abc")), PairingCoordinatorError::roleMismatch));
}

}  // namespace
}  // namespace veltrin
