// What set-up's outcomes sound like to a screen reader: the model's announcements through the
// window's status line, heard on a private accessibility bus (see AnnouncementLabelTests.cpp).
#include "VeltrinRovoriApp/AppModel.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Support/AccessibilityBusListener.hpp"
#include "Support/DesktopApplication.hpp"
#include "Support/OnboardingIntentRig.hpp"
#include "VeltrinRovoriApp/AnnouncementLabel.hpp"
#include "VeltrinRovoriApp/AppModelServices.hpp"
#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"
#include "VeltrinRovoriApp/PairingDocumentFailureText.hpp"

namespace veltrin {
namespace {

using test_support::completeDraft;
using test_support::draftWithRole;
using test_support::OnboardingIntentRig;

const std::string connecting = "Conectando con oficina.local:4000…";
const std::string connected = "Conectado con oficina.local:4000.";
const std::string helperPath = "/opt/veltrin/bin/VeltrinInputInjector";
const std::string forgetFailure =
    "No se pudo olvidar este equipo: Veltrin no pudo borrar «/home/ana/.local/share/Veltrin/config.json». Muévelo a "
    "otra carpeta o cámbiale el nombre y pulsa Reintentar.";

// A personal computer whose session has no service manager to start its helper.
class NoServiceManager final : public HelperSupervisionReading {
public:
    HelperSupervision helperSupervision() const override { return HelperSupervision::unsupervised; }
    std::filesystem::path helperProgram() const override { return helperPath; }
};

std::vector<std::string> heardInOrder() {
    using I = InputPermissionIssue;
    const std::string personalFailure(InputControlIssuePresentation::detail(
        I::helperUnavailable, RuntimeRole::satellite, HelperSupervision::unsupervised));
    return {std::string(InputControlIssuePresentation::detail(I::helperUnavailable, RuntimeRole::host)),
            personalFailure + " Inicia VeltrinInputInjector a mano en este equipo (" + helperPath +
                " &); Veltrin seguirá en cuanto responda.",
            std::string(PairingDocumentFailureText::importedAndRemoved),
            connecting,
            connected,
            forgetFailure};
}

std::shared_ptr<AccessibilityAnnouncing> spokenAloud() { return std::make_shared<SystemAccessibilityAnnouncer>(); }

// The program the listener runs: one person's set-up on each computer, each outcome brought
// about once the one before it was heard.
TEST(SetUpOutcomesOnTheAccessibilityBus, Speaker) {
    const auto cue = test_support::SpeakerCue::fromEnvironment();
    if (!cue) GTEST_SKIP() << "run by EachOutcomeAPersonActsOnIsSpokenOnce";
    VELTRIN_REQUIRE_DESKTOP(test_support::desktopApplication());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(AnnouncementLabel::make(&window));
    window.show();
    ASSERT_TRUE(cue->awaitListener());

    // The host's last step: "Empezar" meets a helper that does not answer.
    OnboardingIntentRig host(spokenAloud());
    host.show(completeDraft(RuntimeRole::host));
    host.model->acknowledgeValidation();
    host.runtime->preparingOutcome = PreparingControlOutcome::remainedRovori(InputPermissionIssue::helperUnavailable);
    host.model->activateInputControl();
    host.settle();
    ASSERT_TRUE(cue->awaitHeard(1));

    // The personal computer's last step: its helper does not answer, and nothing would start it.
    OnboardingIntentRig personal(OnboardingIntentRig::Parts{}, std::nullopt, spokenAloud(),
                                 std::make_shared<NoServiceManager>());
    personal.show(completeDraft(RuntimeRole::satellite));
    personal.model->acknowledgeValidation();
    personal.runtime->preparingOutcome =
        PreparingControlOutcome::remainedRovori(InputPermissionIssue::helperUnavailable);
    personal.model->activateInputControl();
    personal.settle();
    ASSERT_TRUE(cue->awaitHeard(2));

    // The satellite imports an invitation; the runtime publishes the import before it answers.
    OnboardingIntentRig satellite(spokenAloud());
    const OnboardingDraft d = draftWithRole(RuntimeRole::satellite);
    satellite.show(d);
    satellite.importer->beforeReturn = [&] { satellite.show(d); };
    auto opened = test_support::startOnMain(
        satellite.main, satellite.model->openPairingDocument(PairingDocumentURL::file("/tmp/oficina.vtinvite")));
    satellite.settle();
    ASSERT_TRUE(opened->has_value() && opened->value().has_value());
    ASSERT_TRUE(cue->awaitHeard(3));

    // Then connects by hand to the host's address, which is reached.
    satellite.model->useManualAddress("oficina.local", "4000");
    satellite.settle();
    ASSERT_TRUE(cue->awaitHeard(4));
    RuntimeSnapshot s;
    s.lifecycle = RuntimeLifecycle::onboarding;
    s.onboardingDraft = d;
    s.camera.operational = true;
    s.network.connectivity = NetworkConnectivityStatus::connecting;
    satellite.model->apply(s, RuntimeMode::onboarding(d));
    s.network.connectivity = NetworkConnectivityStatus::reachable;
    satellite.model->apply(s, RuntimeMode::onboarding(d));
    satellite.model->apply(s, RuntimeMode::onboarding(d));
    ASSERT_TRUE(cue->awaitHeard(5));

    // A damaged file stopped another start; the person confirmed forgetting this computer and
    // the file could not be removed: the page comes back with why, and that is said.
    AppModel::Collaborators starting;
    starting.accessibilityAnnouncer = spokenAloud();
    const auto damaged = AppModel::make(std::move(starting));
    damaged->setStartupProblem(StartupProblem{StartupProblem::Case::damagedFile,
                                              "/home/ana/.local/share/Veltrin/config.json", forgetFailure});
    ASSERT_TRUE(cue->awaitDone());
}

// A screen-reader user hears the last step's failure (on the personal computer with what to do
// about it), a successful import, the manual address connecting and then connected, and a failed
// forget when the start-up page comes back with it, each once and nothing else.
TEST(SetUpOutcomesOnTheAccessibilityBus, EachOutcomeAPersonActsOnIsSpokenOnce) {
    if (const auto unavailable = test_support::accessibilityBusUnavailable()) {
        if (testing_x11::XvfbServer::required()) FAIL() << *unavailable;
        GTEST_SKIP() << *unavailable;
    }
    const std::vector<std::string> expected = heardInOrder();
    const test_support::HeardAlerts heard =
        test_support::listenToSpeaker(expected.size(), "SetUpOutcomesOnTheAccessibilityBus.Speaker");
    EXPECT_EQ(heard.exit, "0") << heard.transcript;
    EXPECT_EQ(heard.alerts, expected) << heard.transcript;
}

}  // namespace
}  // namespace veltrin
