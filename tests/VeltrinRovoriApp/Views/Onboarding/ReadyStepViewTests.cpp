#include "VeltrinRovoriApp/Views/Onboarding/ReadyStepView.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include "../../Support/OnboardingViewRig.hpp"

#include "VeltrinRovoriApp/InputControlRecovery.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/ReadyPairingPresentation.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin {
namespace {

namespace ct = configuration_test;
using D = SystemSettingsOpener::Destination;
using Issue = InputPermissionIssue;

constexpr const char* unverified = "La conexión segura se verificará al enlazar ambos equipos.";
constexpr const char* verified = "Conexión segura verificada.";

DraftPairing candidate(std::optional<std::int64_t> authenticatedAtMs) {
    return DraftPairing::candidate(UuidBytes{}, ct::credentialA(), ct::peerA(), Bytes(32), authenticatedAtMs);
}

OnboardingDraft draft(std::optional<DraftPairing> pairing, std::optional<std::string> manualHost = std::nullopt,
                      std::uint16_t port = 50000) {
    OnboardingDraft d = OnboardingDraft::fresh();
    d.pairing = std::move(pairing);
    d.manualHost = std::move(manualHost);
    d.port = port;
    return d;
}

SelectedDnsSdRoute route(std::string name) { return {ServiceEndpoint{}, std::move(name)}; }

TEST(ReadyPairingPresentation, ValueByPairingState) {
    EXPECT_EQ(ReadyPairingPresentation::value(std::nullopt), "Pendiente");
    EXPECT_EQ(ReadyPairingPresentation::value(DraftPairing::reuseActive(ct::peerA(), ct::credentialA())),
              "Emparejamiento actual");
    EXPECT_EQ(ReadyPairingPresentation::value(DraftPairing::invitation(UuidBytes{}, ct::peerA())), "Pendiente");
    EXPECT_EQ(ReadyPairingPresentation::value(candidate(std::nullopt)), "Pendiente");
    EXPECT_EQ(ReadyPairingPresentation::value(candidate(1'700'000'000'000)), "Autenticado");
}

TEST(ReadyPairingPresentation, DetailIsTheBaseAndTheFirstTailThatApplies) {
    const auto reuse = DraftPairing::reuseActive(ct::peerA(), ct::credentialA());
    const std::string manual = " Dirección manual configurada: ";
    const struct {
        const char* name;
        std::optional<OnboardingDraft> draft;
        std::optional<SelectedDnsSdRoute> live;
        std::string detail;
    } cases[] = {
        {"nothing", std::nullopt, std::nullopt, std::string(unverified) + " Completa el emparejamiento para continuar."},
        {"reused, live route", draft(reuse, "ignored"), route("Estudio"),
         std::string(verified) + " Equipo disponible ahora: Estudio."},
        {"route name verbatim", draft(std::nullopt), route("<b>Estudio & co</b>"),
         std::string(unverified) + " Equipo disponible ahora: <b>Estudio & co</b>."},
        {"padded manual host", draft(candidate(std::nullopt), " \t192.168.1.20\n\u00a0"), std::nullopt,
         std::string(unverified) + manual + "192.168.1.20:50000."},
        {"IPv6 literal verbatim", draft(reuse, "fe80::1%eth0", 48620), std::nullopt,
         std::string(verified) + manual + "fe80::1%eth0:48620."},
        {"blank host, verified", draft(candidate(5), " \u2028 "), std::nullopt,
         std::string(verified) + " Esperando al otro equipo; la conexión se completa automáticamente."},
        {"empty host, unverified", draft(DraftPairing::invitation(UuidBytes{}, ct::peerA()), ""), std::nullopt,
         std::string(unverified) + " Completa el emparejamiento para continuar."},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadyPairingPresentation::detail(c.draft, c.live), c.detail) << c.name;
}

TEST(ReadyStepPresentation, WithoutSnapshotOrDraft) {
    const auto p = ReadyStepPresentation::of(*AppModel::make({}));
    EXPECT_EQ(p.introduction.title, "Todo listo para empezar");
    EXPECT_EQ(p.introduction.message,
              "Abre Veltrin en los dos equipos y pulsa Empezar. Veltrin los conectará y comprobará el control "
              "automáticamente.");
    const auto& [role, pairing, camera, calibration, control] = p.rows;
    EXPECT_EQ(role, (StatusRow{"Papel de este equipo", "Sin elegir",
                               "Vuelve al primer paso para elegir el papel de este equipo.", "laptopcomputer", false}));
    EXPECT_EQ(pairing.value, "Pendiente");
    EXPECT_EQ(pairing.detail, std::string(unverified) + " Completa el emparejamiento para continuar.");
    EXPECT_EQ(pairing.systemImage, "checkmark.seal");
    EXPECT_EQ(camera.value, "Sin seleccionar");
    EXPECT_EQ(calibration.value, "Pendiente");
    EXPECT_EQ(calibration.systemImage, "exclamationmark");
    EXPECT_EQ(control, (StatusRow{"Control de entrada", "Necesita atención",
                                  "Reinstala la última versión de Veltrin y vuelve a intentarlo.",
                                  "exclamationmark.triangle", false}));
    EXPECT_TRUE(p.recoveryInstructions.empty());
}

TEST(ReadyStepPresentation, RoleCameraCalibrationAndControlRows) {
    OnboardingDraft d = OnboardingDraft::fresh();
    d.role = RuntimeRole::host;
    d.cameraID = "cam-1";
    d.calibration = ct::calibrationA();
    InputControlPreparationState prep;
    prep.featureEnabled = true;
    prep.inFlight = true;
    prep.lastIssue = Issue::postEventFailed;
    auto p = ReadyStepPresentation::of(d, std::nullopt, prep, true);
    EXPECT_EQ(p.rows[0].value, "Equipo principal");
    EXPECT_EQ(p.rows[0].detail, "Aquí están conectados el teclado y el ratón.");
    EXPECT_EQ(p.rows[0].systemImage, "keyboard");
    EXPECT_EQ(p.rows[2].value, "Seleccionada");
    EXPECT_EQ(p.rows[3].value, "Completa");
    EXPECT_EQ(p.rows[3].systemImage, "checkmark");
    EXPECT_EQ(p.rows[4].value, "Comprobando");
    EXPECT_TRUE(p.rows[4].isLoading);

    d.role = RuntimeRole::satellite;
    d.calibrationNeedsRestart = true;
    p = ReadyStepPresentation::of(d, std::nullopt, prep, false);
    EXPECT_EQ(p.rows[0].value, "Equipo personal");
    EXPECT_EQ(p.rows[0].detail, "Este equipo publica su puntuación de mirada al equipo principal.");
    EXPECT_EQ(p.rows[0].systemImage, "laptopcomputer");
    EXPECT_EQ(p.rows[3].value, "Pendiente");
    EXPECT_EQ(p.rows[3].systemImage, "exclamationmark");
    EXPECT_FALSE(p.rows[4].isLoading);
}

TEST(ReadyStepPresentation, RecoveryByIssueAndRole) {
    const std::optional<RuntimeRole> roles[] = {RuntimeRole::host, RuntimeRole::satellite, std::nullopt};
    for (const auto role : roles) {
        const bool satellite = role == RuntimeRole::satellite;
        EXPECT_TRUE(InputControlRecovery::destinations(std::nullopt, role).empty());
        for (const Issue issue : allInputPermissionIssues) {
            std::vector<D> expected;
            switch (issue) {
                case Issue::ambiguousDenial:
                case Issue::postEventFailed:
                case Issue::captureProbeFailed:
                case Issue::captureTapStartFailed:
                case Issue::captureProbeNotObserved:
                case Issue::selfTestFailed:
                    expected = {satellite ? D::injectorAccessibility : D::accessibility};
                    break;
                case Issue::requiresLoginItemApproval:
                case Issue::helperUnavailable:
                    if (satellite) expected = {D::loginItems};
                    break;
                default: break;
            }
            EXPECT_EQ(InputControlRecovery::destinations(issue, role), expected)
                << static_cast<int>(issue) << " " << satellite;
        }
    }

    // The step shows the destination's instruction while the issue stands, also once all
    // gates are granted.
    OnboardingDraft d = OnboardingDraft::fresh();
    d.role = RuntimeRole::satellite;
    InputControlPreparationState prep;
    prep.gates = InputControlPreparationGates::allGrantedGates();
    prep.lastIssue = Issue::helperUnavailable;
    auto p = ReadyStepPresentation::of(d, std::nullopt, prep, false);
    EXPECT_EQ(p.rows[4].value, "Preparado");
    EXPECT_EQ(p.recoveryInstructions,
              std::vector<std::string>{"Activa el servicio de usuario de Veltrin Input Injector: systemctl --user "
                                       "enable --now com.veltrin.rovori.injector.service."});
    d.role = RuntimeRole::host;
    EXPECT_TRUE(ReadyStepPresentation::of(d, std::nullopt, prep, false).recoveryInstructions.empty());
    prep.lastIssue = Issue::selfTestFailed;
    EXPECT_EQ(ReadyStepPresentation::of(d, std::nullopt, prep, false).recoveryInstructions,
              std::vector<std::string>{"Inicia una sesión gráfica X11 con XTest y vuelve a abrir Veltrin."});
    d.role = RuntimeRole::satellite;
    EXPECT_EQ(ReadyStepPresentation::of(d, std::nullopt, prep, false).recoveryInstructions,
              std::vector<std::string>{
                  "Comprueba que Veltrin Input Injector se ejecute en tu sesión gráfica X11 con XTest."});
}


// What keeps this computer's helper running, as a fixed answer.
class FixedSupervision final : public HelperSupervisionReading {
public:
    explicit FixedSupervision(HelperSupervision value) : value_(value) {}
    HelperSupervision helperSupervision() const override { return value_; }
    std::filesystem::path helperProgram() const override { return "/opt/veltrin/bin/VeltrinInputInjector"; }

private:
    HelperSupervision value_;
};

// The control row and the advice fit what keeps the helper running: a helper started by hand
// is named on the personal computer; without a service manager the advice is to start it by
// hand, not a user service; the main computer never gives the personal computer's advice.
TEST(ReadyStepPresentation, TheHelperAdviceFitsWhatKeepsItRunning) {
    using S = HelperSupervision;
    const std::string byHandNote = "El componente de control se inició a mano; Veltrin no podrá reiniciarlo si se detiene.";
    const std::string startByHand = "Inicia VeltrinInputInjector a mano en este equipo (/opt/veltrin/bin/"
                                    "VeltrinInputInjector &); Veltrin seguirá en cuanto responda.";
    const std::string enableUnit = SystemSettingsOpener::instruction(D::loginItems);
    struct Case {
        const char* name;
        RuntimeRole role;
        S supervision;
        std::optional<Issue> issue;
        std::string detailHas;
        std::vector<std::string> instructions;
    };
    const Case cases[] = {
        {"satellite, by hand", RuntimeRole::satellite, S::startedByHand, std::nullopt, byHandNote, {}},
        {"satellite, by its service", RuntimeRole::satellite, S::userManager, std::nullopt, "comprobará", {}},
        {"satellite, by hand, an issue stands", RuntimeRole::satellite, S::startedByHand, Issue::selfTestFailed,
         "no completó su prueba", {SystemSettingsOpener::instruction(D::injectorAccessibility)}},
        {"host, by hand", RuntimeRole::host, S::startedByHand, std::nullopt, "comprobará", {}},
        {"satellite, no manager, no helper", RuntimeRole::satellite, S::unsupervised, Issue::helperUnavailable,
         "no hay un gestor de servicios de usuario", {startByHand}},
        {"satellite, no manager, not registered", RuntimeRole::satellite, S::unsupervised,
         Issue::requiresLoginItemApproval, "no hay un gestor de servicios de usuario", {startByHand}},
        {"satellite, a manager, no helper", RuntimeRole::satellite, S::userManager, Issue::helperUnavailable,
         "servicio de usuario esté activo", {enableUnit}},
        {"host, no manager, the other's helper missing", RuntimeRole::host, S::unsupervised,
         Issue::helperUnavailable, "del otro equipo no respondió", {}},
        {"host, a manager, the other's helper missing", RuntimeRole::host, S::userManager, Issue::helperUnavailable,
         "del otro equipo no respondió", {}},
    };
    for (const Case& c : cases) {
        AppModel::Collaborators collaborators;
        collaborators.helperSupervision = std::make_shared<FixedSupervision>(c.supervision);
        const auto model = AppModel::make(std::move(collaborators));
        OnboardingDraft d = OnboardingDraft::fresh();
        d.role = c.role;
        RuntimeSnapshot s;
        s.onboardingDraft = d;
        s.controlPreparation.featureEnabled = true;
        s.controlPreparation.lastIssue = c.issue;
        model->apply(s, RuntimeMode::onboarding(d));
        const auto p = ReadyStepPresentation::of(*model);
        const std::string detail = p.rows[4].detail.value_or("");
        EXPECT_NE(detail.find(c.detailHas), std::string::npos) << c.name << ": " << detail;
        EXPECT_EQ(p.recoveryInstructions, c.instructions) << c.name;
        // No command of a service manager where none runs, nor on the main computer.
        if (c.supervision == S::unsupervised || c.role == RuntimeRole::host) {
            EXPECT_EQ(detail.find("servicio de usuario"), std::string::npos) << c.name << ": " << detail;
        }
    }
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

TEST(ReadyStepView, ShowsTheInstructionWhileTheIssueStandsAndTheCheckSpinner) {
    test_support::OnboardingViewRig rig;
    auto* layout = new QVBoxLayout(&rig.window);
    auto* view = new ReadyStepView(rig.model, &rig.window);
    layout->addWidget(view);

    auto s = rig.onboarding(test_support::completeDraft(RuntimeRole::satellite));
    s.controlPreparation.lastIssue = Issue::helperUnavailable;
    rig.apply(s);
    rig.settle();
    ASSERT_TRUE(view->recovery()->isVisibleTo(view));
    const auto labels = view->recovery()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text().toStdString(), SystemSettingsOpener::instruction(D::loginItems));
    EXPECT_FALSE(view->row(4).spinner()->isVisibleTo(view));

    s.controlPreparation.lastIssue.reset();
    s.controlPreparation.inFlight = true;
    rig.apply(s);
    rig.settle();
    EXPECT_FALSE(view->recovery()->isVisibleTo(view));
    EXPECT_TRUE(view->row(4).spinner()->isVisibleTo(view));
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

// While the model runs the check again on its own, the step keeps showing the helper it waits
// for and the advice, not a check under way; with nothing to start the helper here, the advice
// is to start it by hand.
TEST(ReadyStepView, AHelperAwaitedKeepsItsIssueAndAdviceWhileCheckedAgain) {
    test_support::OnboardingViewRig rig;
    rig.supervision->value = HelperSupervision::unsupervised;
    auto* layout = new QVBoxLayout(&rig.window);
    auto* view = new ReadyStepView(rig.model, &rig.window);
    layout->addWidget(view);
    const OnboardingDraft draft = test_support::completeDraft(RuntimeRole::satellite);
    auto s = rig.onboarding(draft);
    s.controlPreparation.featureEnabled = true;
    rig.apply(s);
    rig.model->acknowledgeValidation();
    rig.runtime->preparingOutcome = PreparingControlOutcome::remainedRovori(Issue::helperUnavailable);
    rig.model->activateInputControl();
    rig.settle();
    s.controlPreparation.lastIssue = Issue::helperUnavailable;
    rig.apply(s);
    rig.settle();
    ASSERT_EQ(rig.model->awaitedHelperIssue(), Issue::helperUnavailable);

    s.controlPreparation.lastIssue.reset();  // as the runtime publishes a check under way
    s.controlPreparation.inFlight = true;
    rig.apply(s);
    rig.settle();
    EXPECT_EQ(view->row(4).detail()->text().toStdString(),
              "El componente de control no respondió y en esta sesión no hay un gestor de servicios de usuario "
              "que lo inicie.");
    EXPECT_FALSE(view->row(4).spinner()->isVisibleTo(view));
    ASSERT_TRUE(view->recovery()->isVisibleTo(view));
    const auto labels = view->recovery()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text().toStdString(),
              InputControlRecovery::startByHandInstruction("/opt/veltrin/bin/VeltrinInputInjector"));
    EXPECT_EQ(rig.model->presentedError(), "El componente de control no respondió y en esta sesión no hay un gestor "
                                           "de servicios de usuario que lo inicie.");
}

}  // namespace
}  // namespace veltrin
