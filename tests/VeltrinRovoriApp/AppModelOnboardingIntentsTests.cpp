#include "VeltrinRovoriApp/AppModel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Support/AppModelTestAccess.hpp"
#include "Support/OnboardingIntentRig.hpp"
#include "VeltrinRovoriApp/CalibrationLayoutDetectionError.hpp"
#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"
#include "VeltrinRovoriApp/SystemSettingsOpener.hpp"
#include "VeltrinRovoriApp/UserFacingErrorDescription.hpp"
#include "VeltrinRuntime/Configuration/RuntimeConfigurationError.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin {
namespace {

namespace ct = configuration_test;
using Access = AppModelTestAccess;
using Screen = OnboardingScreen;
using test_support::completeDraft;
using test_support::draftWithRole;
using test_support::oneDisplayLayout;
using test_support::OnboardingIntentRig;

constexpr const char* fallbackText = "La operación no pudo terminar. Revisa este paso y vuelve a intentarlo.";
constexpr const char* addressText = "Escribe un nombre o dirección válidos y un puerto entre 1 y 65535.";

// A runtime failure without a text of its own.
struct Refusal {};
std::string_view description(const Refusal&) { return "refused"; }

OnboardingDraft withCamera(OnboardingDraft d, std::string id) {
    d.cameraID = std::move(id);
    return d;
}

TEST(AppModelOnboardingIntents, ACompletionAfterTheDraftMovedOnWritesNothing) {
    OnboardingIntentRig rig;
    const OnboardingDraft shown = draftWithRole(std::nullopt);
    const OnboardingDraft published = draftWithRole(RuntimeRole::host);
    rig.show(shown);
    rig.runtime->holding = true;
    rig.runtime->returnedDraft = draftWithRole(RuntimeRole::satellite);

    rig.model->selectRole(RuntimeRole::host);  // first intent, held
    rig.settle();
    ASSERT_TRUE(rig.model->isBusy());
    rig.show(published);  // the runtime publishes a new draft: the first intent is abandoned
    EXPECT_FALSE(rig.model->isBusy());
    rig.show(shown);  // and the first draft again: only the generation tells the intents apart

    rig.model->changePeer();  // a second intent against the same draft, held too
    rig.settle();
    ASSERT_TRUE(rig.model->isBusy());

    rig.runtime->failure = AppError(Refusal{});
    rig.runtime->gate(0).open();  // the first one ends failing: stale
    rig.settle();
    EXPECT_EQ(rig.model->presentedError(), std::nullopt);
    EXPECT_TRUE(rig.model->isBusy()) << "the stale completion took the second intent's busy flag";
    EXPECT_EQ(rig.model->draft(), shown);

    rig.runtime->failure.reset();
    rig.runtime->gate(1).open();  // the second one ends with its returned draft
    rig.settle();
    EXPECT_FALSE(rig.model->isBusy());
    EXPECT_EQ(rig.model->draft(), rig.runtime->returnedDraft);
    EXPECT_EQ(rig.runtime->expectedDrafts, (std::vector<OnboardingDraft>{shown, shown}));
}

TEST(AppModelOnboardingIntents, ARuntimeThatPublishesBeforeReturningEndsTheIntentWithoutText) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(std::nullopt));
    rig.runtime->beforeReturn = [&] { rig.show(draftWithRole(RuntimeRole::host)); };
    rig.runtime->failure = AppError(Refusal{});
    rig.model->selectRole(RuntimeRole::host);
    rig.settle();
    EXPECT_EQ(rig.model->presentedError(), std::nullopt);
    EXPECT_FALSE(rig.model->isBusy());
    EXPECT_EQ(rig.model->draft()->role, RuntimeRole::host);
}

TEST(AppModelOnboardingIntents, FailuresShowTheErrorsOwnTextElseTheFallback) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(RuntimeRole::host));
    rig.runtime->failure = AppError(Refusal{});
    rig.model->cancelOnboarding();
    rig.settle();
    EXPECT_EQ(rig.model->presentedError(), fallbackText);
    EXPECT_FALSE(rig.model->isBusy());

    rig.runtime->failure = AppError(RuntimeConfigurationError::draftChanged);
    rig.model->cancelCalibration();
    rig.settle();
    EXPECT_EQ(rig.model->presentedError(),
              userFacingErrorDescription(AppError(RuntimeConfigurationError::draftChanged), "unused"));

    rig.runtime->failure.reset();
    rig.model->cancelOnboarding();
    rig.settle();
    EXPECT_EQ(rig.model->presentedError(), std::nullopt);
    EXPECT_EQ(rig.runtime->calls,
              (std::vector<std::string>{"cancelOnboarding", "cancelCalibration", "cancelOnboarding"}));
}

TEST(AppModelOnboardingIntents, ABusyModelDropsIntentsButTheirOwnChecksStillSpeak) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(RuntimeRole::host));
    rig.runtime->holding = true;
    rig.model->changePeer();
    rig.settle();
    const auto generation = Access::intentGeneration(*rig.model);

    rig.model->cancelOnboarding();
    rig.model->selectCamera("cam-2");
    rig.model->prepareCameraStep();
    rig.model->confirmCalibrationTarget("t1");
    rig.settle();
    EXPECT_EQ(rig.runtime->calls, std::vector<std::string>{"changePeer"});
    EXPECT_EQ(Access::intentGeneration(*rig.model), generation);
    EXPECT_EQ(rig.model->presentedError(), std::nullopt);
    EXPECT_EQ(rig.model->cameraChoicesState(), CameraChoicesLoadState::idle());

    rig.model->selectCamera("");
    EXPECT_EQ(rig.model->presentedError(), "Elige una cámara.");
    rig.model->useManualAddress("mac.local", "0");
    EXPECT_EQ(rig.model->presentedError(), addressText);
    rig.model->selectDiscoveredPeer(DiscoveredPeer{"Oficina", {}, std::nullopt});
    EXPECT_EQ(rig.model->presentedError(), "Solo el equipo personal puede elegir a qué equipo conectarse.");
    EXPECT_EQ(rig.runtime->calls, std::vector<std::string>{"changePeer"});
    rig.runtime->gate(0).open();  // a held call would keep its runtime alive
    rig.settle();
}

TEST(AppModelOnboardingIntents, TheInterfaceIsCheckedBeforeTheDraft) {
    {
        OnboardingIntentRig rig({.onboardingRuntime = false});
        rig.model->changePeer();  // neither interface nor draft
        EXPECT_EQ(rig.model->presentedError(), "No se pudo preparar el asistente de configuración.");
        rig.model->prepareCameraStep();
        EXPECT_EQ(rig.model->cameraChoicesState(),
                  CameraChoicesLoadState::failed(
                      "No se pudo preparar la búsqueda de cámaras. Vuelve a abrir el asistente."));
    }
    OnboardingIntentRig rig;
    rig.model->continueConnection();
    EXPECT_EQ(rig.model->presentedError(), "La configuración cambió. Vuelve a abrir el asistente.");
    rig.model->prepareCalibrationLayout(false);
    EXPECT_EQ(rig.model->presentedError(), "La configuración cambió. Vuelve a abrir el asistente.");
    EXPECT_EQ(rig.model->calibrationLayoutState(),
              CalibrationLayoutLoadState::failed(
                  "No se pudo detectar la disposición de pantallas. Vuelve a abrir el asistente."));
    EXPECT_TRUE(rig.runtime->calls.empty());
    EXPECT_FALSE(rig.model->isBusy());
}

TEST(AppModelOnboardingIntents, ManualAddressPortsAreAsciiDigitsOneToMaximum) {
    const struct {
        const char* host;
        const char* port;
        std::optional<std::uint16_t> accepted;
    } cases[] = {
        {"mac.local", "", std::nullopt},
        {"mac.local", " 80", std::nullopt},
        {"mac.local", "80 ", std::nullopt},
        {"mac.local", "+80", 80},
        {"mac.local", "++80", std::nullopt},
        {"mac.local", "+", std::nullopt},
        {"mac.local", "-80", std::nullopt},
        {"mac.local", "0", std::nullopt},
        {"mac.local", "00080", 80},
        {"mac.local", "1", 1},
        {"mac.local", "65535", 65535},
        {"mac.local", "65536", std::nullopt},
        {"mac.local", "123456789012345678901234567890", std::nullopt},
        {"mac.local", "000000000000000000000000000001", 1},
        {"mac.local", "\xd9\xa8\xd9\xa0", std::nullopt},  // Arabic-Indic eight and zero
        {"mac.local", "8a", std::nullopt},
        {"   ", "80", std::nullopt},
        {"\n\t\xe2\x80\xa8", "80", std::nullopt},  // line breaks and a line separator only
        {"", "80", std::nullopt},
    };
    for (const auto& c : cases) {
        OnboardingIntentRig rig;
        rig.show(draftWithRole(RuntimeRole::satellite));
        rig.model->useManualAddress(c.host, c.port);
        rig.settle();
        SCOPED_TRACE(std::string("host '") + c.host + "' port '" + c.port + "'");
        if (c.accepted) {
            EXPECT_EQ(rig.runtime->ports, std::vector<std::uint16_t>{*c.accepted});
            EXPECT_EQ(rig.model->presentedError(), std::nullopt);
        } else {
            EXPECT_TRUE(rig.runtime->calls.empty());
            EXPECT_EQ(rig.model->presentedError(), addressText);
        }
    }
}

TEST(AppModelOnboardingIntents, ManualAddressSendsTheTrimmedHostOnlyFromTheSatellite) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(RuntimeRole::host));
    rig.model->useManualAddress(" mac.local\n", "4000");
    EXPECT_EQ(rig.model->presentedError(), "La dirección manual solo se usa desde el equipo personal.");
    rig.model->useManualAddress("mac.local", "no");  // invalid wins whatever the role
    EXPECT_EQ(rig.model->presentedError(), addressText);

    rig.show(draftWithRole(RuntimeRole::satellite));
    rig.model->useManualAddress("\xe3\x80\x80 mac.local\r\n", "4000");  // ideographic space
    rig.settle();
    EXPECT_EQ(rig.runtime->hosts, std::vector<std::string>{"mac.local"});
    EXPECT_EQ(rig.runtime->ports, std::vector<std::uint16_t>{4000});
}

// The manual address says on screen and aloud that it is connecting, then how it ended, each
// once; a failure shown before the press is not taken for the result.
TEST(AppModelOnboardingIntents, TheManualAddressSaysItIsConnectingThenTheResultOnce) {
    const std::string connecting = "Conectando con oficina.local:4000…";
    struct Row {
        const char* name;
        std::vector<LocalNetworkStatus> after;  // what the snapshots show after the press
        std::string result;
    };
    LocalNetworkStatus failedBefore = LocalNetworkStatus::initial();
    failedBefore.lastConnectionFailure = NetworkConnectionFailure::refused();
    LocalNetworkStatus trying = LocalNetworkStatus::initial();
    trying.connectivity = NetworkConnectivityStatus::connecting;
    LocalNetworkStatus timedOut = LocalNetworkStatus::initial();
    timedOut.lastConnectionFailure = NetworkConnectionFailure::timedOut();
    LocalNetworkStatus reached = LocalNetworkStatus::initial();
    reached.connectivity = NetworkConnectivityStatus::reachable;
    const std::vector<Row> rows = {
        {"reached", {failedBefore, trying, reached, reached}, "Conectado con oficina.local:4000."},
        {"timed out",
         {failedBefore, trying, timedOut, timedOut},
         "No se pudo conectar con oficina.local:4000. El otro equipo no respondió. Comprueba que Veltrin siga "
         "abierto allí."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OnboardingIntentRig rig;
        const OnboardingDraft d = draftWithRole(RuntimeRole::satellite);
        const auto showNetwork = [&](const LocalNetworkStatus& network) {
            RuntimeSnapshot s;
            s.lifecycle = RuntimeLifecycle::onboarding;
            s.onboardingDraft = d;
            s.camera.operational = true;
            s.network = network;
            rig.model->apply(s, RuntimeMode::onboarding(d));
        };
        showNetwork(failedBefore);
        rig.model->useManualAddress("oficina.local", "4000");
        EXPECT_EQ(rig.model->manualConnectionStatus(), connecting);
        EXPECT_EQ(rig.announcer->spoken, std::vector<std::string>{connecting});
        rig.settle();
        for (const LocalNetworkStatus& network : row.after) showNetwork(network);
        EXPECT_EQ(rig.model->manualConnectionStatus(), row.result);
        EXPECT_EQ(rig.announcer->spoken, (std::vector<std::string>{connecting, row.result}));
    }
}

TEST(AppModelOnboardingIntents, DiscoveredPeerIsSentWithItsEndpointAndName) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(RuntimeRole::satellite));
    ServiceEndpoint endpoint;
    endpoint.name = "Oficina";
    endpoint.address = "192.0.2.4";
    endpoint.port = 4000;
    rig.model->selectDiscoveredPeer(DiscoveredPeer{"Oficina", endpoint, std::nullopt});
    rig.settle();
    EXPECT_EQ(rig.runtime->endpoints, std::vector<ServiceEndpoint>{endpoint});
    EXPECT_EQ(rig.runtime->displayNames, std::vector<std::string>{"Oficina"});
}

TEST(AppModelOnboardingIntents, ContinuingOnAHostWithoutPairingEnsuresAnInvitation) {
    OnboardingDraft paired = draftWithRole(RuntimeRole::host);
    paired.pairing = DraftPairing::reuseActive(ct::peerA(), ct::credentialA());
    const struct {
        OnboardingDraft draft;
        std::vector<std::string> calls;
    } cases[] = {
        {draftWithRole(RuntimeRole::host), {"continueLocalNetworkSetup", "ensureHostInvitation"}},
        {paired, {"continueLocalNetworkSetup"}},
        {draftWithRole(RuntimeRole::satellite), {"continueLocalNetworkSetup"}},
    };
    for (const auto& c : cases) {
        OnboardingIntentRig rig;
        rig.show(c.draft);
        rig.model->continueConnection();
        rig.settle();
        EXPECT_EQ(rig.runtime->calls, c.calls);
        EXPECT_FALSE(rig.model->isBusy());
        EXPECT_EQ(rig.model->presentedError(), std::nullopt);
    }
}

TEST(AppModelOnboardingIntents, ChoosingAnotherCameraWaitsForItsFreshFrame) {
    OnboardingIntentRig rig;
    const OnboardingDraft d = withCamera(completeDraft(), "cam-1");
    rig.show(d);
    rig.model->selectCamera("cam-1");  // the draft's own camera: no wait
    rig.settle();
    EXPECT_EQ(Access::awaitedCamera(*rig.model), std::nullopt);

    rig.runtime->beforeReturn = [&] { rig.show(withCamera(d, "cam-2")); };
    rig.runtime->returnedDraft = withCamera(d, "cam-2");
    rig.model->selectCamera("cam-2");
    rig.settle();
    EXPECT_EQ(Access::awaitedCamera(*rig.model), "cam-2");
    EXPECT_EQ(Access::firstIncompleteScreen(*rig.model, *rig.model->draft()), Screen::camera);
}

TEST(AppModelOnboardingIntents, AFailedCameraChoiceEndsTheWaitOnlyWhileCurrent) {
    OnboardingIntentRig rig;
    const OnboardingDraft d = withCamera(completeDraft(), "cam-1");
    rig.show(d);
    rig.runtime->failure = AppError(Refusal{});
    rig.model->selectCamera("cam-2");
    rig.settle();
    EXPECT_EQ(Access::awaitedCamera(*rig.model), std::nullopt);
    EXPECT_EQ(rig.model->presentedError(), fallbackText);

    // Failing after a new draft (still with the old camera) was published: the wait stays.
    OnboardingDraft moved = d;
    moved.calibrationNeedsRestart = true;
    rig.runtime->beforeReturn = [&] { rig.show(moved); };
    rig.model->selectCamera("cam-3");
    rig.settle();
    EXPECT_EQ(Access::awaitedCamera(*rig.model), "cam-3");
    EXPECT_EQ(rig.model->presentedError(), std::nullopt);
}

TEST(AppModelOnboardingIntents, CameraListLoadsFailsOrIsDroppedWhenStale) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(RuntimeRole::satellite));
    rig.runtime->cameras = {{"cam-1", "Cámara integrada"}};
    rig.model->prepareCameraStep();
    EXPECT_EQ(rig.model->cameraChoicesState(), CameraChoicesLoadState::loading());
    rig.settle();
    EXPECT_EQ(rig.model->cameraChoicesState(),
              CameraChoicesLoadState{CameraChoicesLoadState::Loaded{rig.runtime->cameras}});

    rig.runtime->failure = AppError(Refusal{});
    rig.model->prepareCameraStep();  // reloaded every time
    rig.settle();
    EXPECT_EQ(rig.model->cameraChoicesState(),
              CameraChoicesLoadState::failed("No se pudieron buscar las cámaras. Vuelve a intentarlo."));
    EXPECT_EQ(rig.model->presentedError(), fallbackText);

    rig.runtime->failure.reset();
    rig.runtime->beforeReturn = [&] { rig.show(draftWithRole(RuntimeRole::host)); };
    rig.model->prepareCameraStep();
    rig.settle();
    EXPECT_EQ(rig.model->cameraChoicesState(), CameraChoicesLoadState::loading());
    EXPECT_EQ(rig.model->presentedError(), std::nullopt);
    EXPECT_EQ(rig.runtime->calls.size(), 3u);
}

TEST(AppModelOnboardingIntents, TheLayoutIsReadAgainOnlyWhenNotLoadedOrForced) {
    OnboardingIntentRig rig;
    rig.show(completeDraft());
    rig.runtime->layout = oneDisplayLayout("display-1");
    rig.model->prepareCalibrationLayout(false);
    rig.settle();
    EXPECT_EQ(rig.model->calibrationLayoutState(),
              CalibrationLayoutLoadState{CalibrationLayoutLoadState::Loaded{oneDisplayLayout("display-1")}});
    rig.model->prepareCalibrationLayout(false);
    rig.settle();
    EXPECT_EQ(rig.runtime->calls.size(), 1u);

    rig.runtime->failure = AppError(Refusal{});
    rig.model->prepareCalibrationLayout(true);
    rig.settle();
    EXPECT_EQ(rig.runtime->calls.size(), 2u);
    EXPECT_EQ(rig.model->calibrationLayoutState(),
              CalibrationLayoutLoadState::failed(
                  "No se pudo detectar la disposición de pantallas. Detecta el mapa de nuevo."));
}

TEST(AppModelOnboardingIntents, ACalibrationRefusedByTheLayoutCheckMarksTheLayoutEvenWhenStale) {
    OnboardingIntentRig rig;
    const OnboardingDraft d = completeDraft();
    rig.show(d);
    rig.model->beginCalibration(oneDisplayLayout(), true);
    rig.settle();
    ASSERT_EQ(rig.runtime->plans.size(), 1u);
    EXPECT_EQ(rig.runtime->plans[0], CalibrationPlan(oneDisplayLayout(), true));
    EXPECT_EQ(rig.model->presentedError(), std::nullopt);

    OnboardingDraft moved = d;
    moved.calibrationNeedsRestart = true;
    rig.runtime->beforeReturn = [&] { rig.show(moved); };
    rig.runtime->failure = AppError(CalibrationLayoutDetectionError::topologyChanged());
    rig.model->beginCalibration(oneDisplayLayout(), false);
    rig.settle();
    EXPECT_EQ(rig.model->calibrationLayoutState(),
              CalibrationLayoutLoadState::failed(
                  userFacingErrorDescription(*rig.runtime->failure, "unused")));
    EXPECT_EQ(rig.model->presentedError(), std::nullopt) << "stale: no error line";
}

TEST(AppModelOnboardingIntents, TargetConfirmationWithoutADraftGoesHome) {
    OnboardingIntentRig rig;
    rig.show(completeDraft());
    rig.model->confirmCalibrationTarget("t1");
    rig.settle();
    EXPECT_EQ(rig.runtime->targetIDs, std::vector<std::string>{"t1"});
    EXPECT_TRUE(rig.home->calls.empty());

    OnboardingIntentRig home;  // no draft published: the recalibration of the configuration in force
    home.home->confirmationAccepted = false;
    home.model->confirmCalibrationTarget("t2");
    home.settle();
    EXPECT_TRUE(home.runtime->calls.empty());
    EXPECT_EQ(home.home->calls, std::vector<std::string>{"confirmCalibrationTarget"});
    EXPECT_EQ(home.model->homeActionError(),
              userFacingErrorDescription(AppError(RuntimeConfigurationError::activeConfigurationChanged), "unused"));
    EXPECT_FALSE(home.model->isBusy());

    OnboardingIntentRig noInterface({.onboardingRuntime = false});
    noInterface.show(completeDraft());
    noInterface.model->confirmCalibrationTarget("t3");
    noInterface.settle();
    EXPECT_EQ(noInterface.model->presentedError(), "No se pudo preparar el asistente de configuración.");
    EXPECT_EQ(noInterface.home->calls, std::vector<std::string>{"confirmCalibrationTarget"});
}

// A helper that did not answer may come at any moment: the check runs again on its own,
// keeps showing what it waits for meanwhile, and the wizard goes on once it gets past it.
TEST(AppModelOnboardingIntents, AHelperThatDidNotAnswerIsAwaitedWithoutAskingAgain) {
    const auto unavailable = PreparingControlOutcome::remainedRovori(InputPermissionIssue::helperUnavailable);
    const double delayMs = std::chrono::milliseconds(AppModel::helperRecheckDelay).count();
    for (const RuntimeRole role : {RuntimeRole::host, RuntimeRole::satellite}) {
        OnboardingIntentRig rig;
        rig.show(completeDraft(role));
        rig.model->acknowledgeValidation();
        ASSERT_EQ(rig.model->screen(), Screen::ready);
        rig.runtime->preparingOutcome = unavailable;
        rig.model->activateInputControl();
        rig.settle();
        const auto shown = rig.model->presentedError();
        ASSERT_TRUE(shown);
        EXPECT_EQ(rig.model->awaitedHelperIssue(), InputPermissionIssue::helperUnavailable);

        rig.main.advance(delayMs);  // still missing: the same text, and a later look
        rig.settle();
        EXPECT_EQ(rig.runtime->calls.size(), 2U);
        EXPECT_EQ(rig.model->presentedError(), shown);
        EXPECT_FALSE(rig.model->isBusy());

        rig.runtime->preparingOutcome = PreparingControlOutcome::activated(ActiveConfig{});
        rig.main.advance(delayMs);  // the helper came
        rig.settle();
        EXPECT_EQ(rig.runtime->calls.size(), 3U);
        EXPECT_EQ(rig.model->presentedError(), std::nullopt);
        EXPECT_EQ(rig.model->awaitedHelperIssue(), std::nullopt);
        rig.main.advance(10 * delayMs);
        rig.settle();
        EXPECT_EQ(rig.runtime->calls.size(), 3U) << "nothing is awaited any more";
    }

    // Another issue ends the wait with its own text; leaving the step ends it quietly.
    OnboardingIntentRig other;
    other.show(completeDraft());
    other.model->acknowledgeValidation();
    other.runtime->preparingOutcome = unavailable;
    other.model->activateInputControl();
    other.settle();
    other.runtime->preparingOutcome = PreparingControlOutcome::remainedRovori(InputPermissionIssue::selfTestFailed);
    other.main.advance(delayMs);
    other.settle();
    EXPECT_EQ(other.model->presentedError(),
              std::string(InputControlIssuePresentation::detail(InputPermissionIssue::selfTestFailed,
                                                                RuntimeRole::satellite)));
    EXPECT_EQ(other.model->awaitedHelperIssue(), std::nullopt);

    OnboardingIntentRig left;
    left.show(completeDraft());
    left.model->acknowledgeValidation();
    left.runtime->preparingOutcome = unavailable;
    left.model->activateInputControl();
    left.settle();
    left.model->goBack();
    left.main.advance(delayMs);
    left.settle();
    EXPECT_EQ(left.runtime->calls.size(), 1U);
    EXPECT_EQ(left.model->awaitedHelperIssue(), std::nullopt);
}

// The last step shows its failure below the button, where nothing speaks: the model says it,
// once, and says nothing more while the same failure is awaited; a different ending is said.
TEST(AppModelOnboardingIntents, TheLastStepsFailureIsSaidOnce) {
    const double delayMs = std::chrono::milliseconds(AppModel::helperRecheckDelay).count();
    OnboardingIntentRig rig;
    rig.show(completeDraft(RuntimeRole::host));
    rig.model->acknowledgeValidation();
    rig.runtime->preparingOutcome = PreparingControlOutcome::remainedRovori(InputPermissionIssue::helperUnavailable);
    rig.model->activateInputControl();
    rig.settle();
    const std::string helperText(
        InputControlIssuePresentation::detail(InputPermissionIssue::helperUnavailable, RuntimeRole::host));
    EXPECT_EQ(rig.announcer->spoken, std::vector<std::string>{helperText});

    rig.main.advance(delayMs);  // still missing
    rig.settle();
    EXPECT_EQ(rig.announcer->spoken, std::vector<std::string>{helperText});

    rig.runtime->preparingOutcome = PreparingControlOutcome::remainedRovori(InputPermissionIssue::selfTestFailed);
    rig.main.advance(delayMs);
    rig.settle();
    // Said with what to do about it, as the step shows below its rows.
    const std::string selfTestText =
        std::string(InputControlIssuePresentation::detail(InputPermissionIssue::selfTestFailed, RuntimeRole::host)) +
        " " + SystemSettingsOpener::instruction(SystemSettingsOpener::Destination::accessibility);
    EXPECT_EQ(rig.announcer->spoken, (std::vector<std::string>{helperText, selfTestText}));
}

// What keeps the helper running, fixed for one test; the helper's program at a known place.
class FixedSupervision final : public HelperSupervisionReading {
public:
    explicit FixedSupervision(HelperSupervision value) : value_(value) {}
    HelperSupervision helperSupervision() const override { return value_; }
    std::filesystem::path helperProgram() const override { return "/opt/veltrin/bin/VeltrinInputInjector"; }

private:
    HelperSupervision value_;
};

// The last step's failure is said with what to do about it, which stands below the rows, out of
// view: the same instructions as shown, after the failure, in one announcement; an issue with
// nothing to do by hand is said alone. So is the failure a quiet re-check ends with.
TEST(AppModelOnboardingIntents, TheLastStepsFailureIsSaidWithItsNextStep) {
    using I = InputPermissionIssue;
    const std::string byHand =
        "Inicia VeltrinInputInjector a mano en este equipo (/opt/veltrin/bin/VeltrinInputInjector &); Veltrin "
        "seguirá en cuanto responda.";
    const std::string helperAccess =
        SystemSettingsOpener::instruction(SystemSettingsOpener::Destination::injectorAccessibility);
    const struct {
        const char* name;
        RuntimeRole role;
        HelperSupervision supervision;
        I issue;
        std::string advice;  // after the failure's own text and a blank
    } cases[] = {
        {"satellite, no service manager", RuntimeRole::satellite, HelperSupervision::unsupervised, I::helperUnavailable,
         byHand},
        {"satellite, its helper's access", RuntimeRole::satellite, HelperSupervision::userManager, I::selfTestFailed,
         helperAccess},
        {"host, the other's helper", RuntimeRole::host, HelperSupervision::userManager, I::helperUnavailable, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingIntentRig rig(OnboardingIntentRig::Parts{}, std::nullopt, nullptr,
                                std::make_shared<FixedSupervision>(c.supervision));
        rig.show(completeDraft(c.role));
        rig.model->acknowledgeValidation();
        rig.runtime->preparingOutcome = PreparingControlOutcome::remainedRovori(c.issue);
        rig.model->activateInputControl();
        rig.settle();
        ASSERT_TRUE(rig.model->presentedError());
        const std::string failure(InputControlIssuePresentation::detail(c.issue, c.role, c.supervision));
        EXPECT_EQ(*rig.model->presentedError(), failure);
        EXPECT_EQ(rig.announcer->spoken,
                  std::vector<std::string>{c.advice.empty() ? failure : failure + " " + c.advice});
    }

    // The quiet re-check of a helper that did not answer ends in another failure: said with its step.
    const double delayMs = std::chrono::milliseconds(AppModel::helperRecheckDelay).count();
    OnboardingIntentRig rig(OnboardingIntentRig::Parts{}, std::nullopt, nullptr,
                            std::make_shared<FixedSupervision>(HelperSupervision::userManager));
    rig.show(completeDraft(RuntimeRole::satellite));
    rig.model->acknowledgeValidation();
    rig.runtime->preparingOutcome = PreparingControlOutcome::remainedRovori(I::helperUnavailable);
    rig.model->activateInputControl();
    rig.settle();
    rig.runtime->preparingOutcome = PreparingControlOutcome::remainedRovori(I::selfTestFailed);
    rig.main.advance(delayMs);
    rig.settle();
    ASSERT_EQ(rig.announcer->spoken.size(), 2U);
    EXPECT_EQ(rig.announcer->spoken[1],
              std::string(InputControlIssuePresentation::detail(I::selfTestFailed, RuntimeRole::satellite)) + " " +
                  helperAccess);
}

// A helper failure that resolved itself is not said again: neither once the wizard moved on
// while its check was awaited, nor when set-up is next opened.
TEST(AppModelOnboardingIntents, AnAwaitedHelperFailureEndsWithTheWizardItWasSaidIn) {
    const double delayMs = std::chrono::milliseconds(AppModel::helperRecheckDelay).count();
    struct Row {
        const char* name;
        bool reachesMeasuring;  // else the person goes back a step
    };
    for (const Row& row : {Row{"control reached", true}, Row{"back a step", false}}) {
        SCOPED_TRACE(row.name);
        OnboardingIntentRig rig;
        const OnboardingDraft d = completeDraft(RuntimeRole::host);
        rig.show(d);
        rig.model->acknowledgeValidation();
        rig.runtime->preparingOutcome = PreparingControlOutcome::remainedRovori(InputPermissionIssue::helperUnavailable);
        rig.model->activateInputControl();
        rig.settle();
        ASSERT_TRUE(rig.model->presentedError());
        if (row.reachesMeasuring) {
            RuntimeSnapshot measuring;
            measuring.lifecycle = RuntimeLifecycle::measuring;
            measuring.role = RuntimeRole::host;
            ActiveConfig config;
            config.role = RuntimeRole::host;
            rig.model->apply(measuring, RuntimeMode::measuring(config));
        } else {
            rig.model->goBack();
        }
        rig.main.advance(delayMs);
        rig.settle();
        EXPECT_EQ(rig.model->presentedError(), std::nullopt);
        EXPECT_EQ(rig.model->awaitedHelperIssue(), std::nullopt);
        EXPECT_EQ(rig.runtime->calls.size(), 1U) << "nothing checked after the wizard moved on";

        OnboardingDraft next = completeDraft(RuntimeRole::host);
        next.draftID = *DraftID::fromUuidString("d0000000-0000-4000-8000-00000000000b");
        rig.show(next);
        EXPECT_EQ(rig.model->presentedError(), std::nullopt);
    }
}

TEST(AppModelOnboardingIntents, InputControlOutcomesAndTheConfigurationFailureTheyHide) {
    const RuntimeError storeFailure = RuntimeError::configurationFailed("No se pudo guardar.");
    const auto issue = InputPermissionIssue::helperNotFound;
    const std::string issueText(InputControlIssuePresentation::detail(issue, RuntimeRole::satellite));
    const struct {
        PreparingControlOutcome outcome;
        std::optional<std::string> text;
        bool hidesStoreFailure;
    } cases[] = {
        {PreparingControlOutcome::activated(ActiveConfig{}), std::nullopt, false},
        {PreparingControlOutcome::remainedRovori(issue), issueText, true},
        {PreparingControlOutcome::featureDisabled(),
         "Veltrin no pudo preparar el control. Reinstala la última versión y vuelve a intentarlo.", false},
    };
    for (const auto& c : cases) {
        OnboardingIntentRig rig;
        const OnboardingDraft d = completeDraft(RuntimeRole::satellite);
        rig.show(d, true, storeFailure);
        rig.model->acknowledgeValidation();
        ASSERT_EQ(rig.model->screen(), Screen::ready);
        rig.runtime->preparingOutcome = c.outcome;
        rig.model->activateInputControl();
        rig.settle();
        EXPECT_EQ(rig.runtime->calls, std::vector<std::string>{"prepareInputControl"});
        EXPECT_EQ(rig.model->presentedError(), c.text);
        EXPECT_EQ(rig.model->onboardingRuntimeError(),
                  c.hidesStoreFailure ? std::nullopt : std::optional<RuntimeError>(storeFailure));
    }
    // A different failure arriving later is shown again.
    OnboardingIntentRig rig;
    rig.show(completeDraft(), true, storeFailure);
    rig.model->acknowledgeValidation();
    rig.runtime->preparingOutcome = PreparingControlOutcome::remainedRovori(issue);
    rig.model->activateInputControl();
    rig.settle();
    const RuntimeError later = RuntimeError::configurationFailed("Otro fallo.");
    rig.show(completeDraft(), true, later);
    EXPECT_EQ(rig.model->onboardingRuntimeError(), later);
}

TEST(AppModelOnboardingIntents, ForwardStopsOnTheFirstIncompleteScreen) {
    OnboardingIntentRig rig;
    OnboardingDraft d = completeDraft();
    d.calibration.reset();
    rig.show(d);
    ASSERT_EQ(rig.model->screen(), Screen::calibration);
    rig.model->goBack();
    rig.model->goBack();
    EXPECT_EQ(rig.model->screen(), Screen::connection);
    rig.model->goForward();
    rig.model->goForward();
    EXPECT_EQ(rig.model->screen(), Screen::calibration);
    rig.model->goForward();
    EXPECT_EQ(rig.model->screen(), Screen::calibration) << "never past the first incomplete screen";

    rig.show(completeDraft());  // calibrated: validation is next
    EXPECT_EQ(rig.model->screen(), Screen::validation);
    rig.model->goForward();
    EXPECT_EQ(rig.model->screen(), Screen::validation) << "only the acknowledgement leads to ready";

    rig.model->acknowledgeValidation();
    EXPECT_EQ(rig.model->screen(), Screen::ready);
    rig.model->goBack();
    EXPECT_EQ(rig.model->screen(), Screen::validation);
}

TEST(AppModelOnboardingIntents, BackStaysOnTheFirstScreenAndClearsTheErrorLine) {
    OnboardingIntentRig rig;
    rig.show(draftWithRole(std::nullopt));
    rig.model->selectCamera("");
    ASSERT_TRUE(rig.model->presentedError());
    rig.model->goBack();
    EXPECT_EQ(rig.model->screen(), Screen::welcomeRole);
    EXPECT_EQ(rig.model->presentedError(), std::nullopt);
}

TEST(AppModelOnboardingIntents, AcknowledgementNeedsEveryEarlierStepButNotAnIdleModel) {
    OnboardingIntentRig rig;
    OnboardingDraft restart = completeDraft();
    restart.calibrationNeedsRestart = true;
    rig.show(restart);
    rig.model->acknowledgeValidation();
    EXPECT_EQ(rig.model->presentedError(), "Completa los pasos anteriores antes de continuar.");
    EXPECT_NE(rig.model->screen(), Screen::ready);
    EXPECT_FALSE(Access::acknowledged(*rig.model));

    rig.show(completeDraft());
    Access::setBusy(*rig.model, true);
    rig.model->acknowledgeValidation();
    EXPECT_EQ(rig.model->screen(), Screen::ready);
    EXPECT_EQ(rig.model->presentedError(), std::nullopt);
    EXPECT_TRUE(Access::acknowledged(*rig.model));
}

}  // namespace
}  // namespace veltrin
