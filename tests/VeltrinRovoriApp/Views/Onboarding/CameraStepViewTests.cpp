#include "VeltrinRovoriApp/Views/Onboarding/CameraStepView.hpp"

#include <gtest/gtest.h>

#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/SnapshotBuilding.hpp"
#include "../../Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/Views/CameraPreviewView.hpp"
#include "VeltrinRovoriApp/Views/Shared/KeyboardActionRoute.hpp"
#include "VeltrinRuntime/Camera/ImmediateMainThread.hpp"

namespace veltrin {
namespace {

using List = CameraStepPresentation::ListContent;
using Action = CameraStepPresentation::StepAction;

const std::vector<CameraChoice> twoCameras{{"usb-a", "Cámara <b>A</b> & co"}, {"usb-b", "Cámara B"}};

CameraChoicesLoadState loaded(std::vector<CameraChoice> choices) {
    return CameraChoicesLoadState{CameraChoicesLoadState::Loaded{std::move(choices)}};
}

OnboardingDraft draftWith(std::optional<std::string> cameraID) {
    OnboardingDraft d = OnboardingDraft::fresh();
    d.cameraID = std::move(cameraID);
    return d;
}

RuntimeSnapshot snapshotWith(CameraAuthorizationState authorization, bool operational,
                             CameraLifecycle lifecycle = CameraLifecycle::operational) {
    RuntimeSnapshot s = test_support::controlSnapshot();
    s.lifecycle = RuntimeLifecycle::onboarding;
    s.camera = CameraStatus{lifecycle, authorization, operational, std::nullopt};
    return s;
}

TEST(CameraSelectionResolver, SavedThenCurrentThenFirstThenEmpty) {
    const struct {
        const char* name;
        std::string current;
        std::optional<std::string> saved;
        std::vector<CameraChoice> choices;
        std::string expected;
    } cases[] = {
        {"saved listed wins over a listed pick", "usb-b", "usb-a", twoCameras, "usb-a"},
        {"saved not listed keeps a listed pick", "usb-b", "gone", twoCameras, "usb-b"},
        {"nothing listed matches: first", "gone", "also-gone", twoCameras, "usb-a"},
        {"no saved camera, pick listed", "usb-b", std::nullopt, twoCameras, "usb-b"},
        {"exact strings only", "USB-B", "usb-b ", twoCameras, "usb-a"},
        {"empty list clears", "usb-a", "usb-a", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CameraSelectionResolver::resolve(c.current, c.saved, c.choices), c.expected) << c.name;
    }
}

TEST(CameraStepPresentation, PermissionRowsAndSettingsBlockFollowTheCameraStatus) {
    using A = CameraAuthorizationState;
    const struct {
        std::optional<RuntimeSnapshot> snapshot;
        std::string value, detail, symbol;
        bool loading, settings;
        std::string samplesValue;
    } cases[] = {
        {std::nullopt, "Pendiente", "Veltrin comprobará el acceso al abrir la cámara.", "shield", false, false,
         "Todavía no"},
        {snapshotWith(A::denied, false), "Denegado", "Veltrin no puede usar la cámara hasta que concedas acceso.",
         "exclamationmark.shield", false, true, "Todavía no"},
        {snapshotWith(A::restricted, false), "Restringido",
         "Una restricción del sistema impide que Veltrin use la cámara.", "exclamationmark.shield", false, true,
         "Todavía no"},
        {snapshotWith(A::authorized, true), "Autorizado", "El acceso está concedido y llegan imágenes reales.",
         "checkmark.shield", false, false, "Recibiéndose"},
        {snapshotWith(A::authorized, false, CameraLifecycle::starting), "Autorizado",
         "El acceso está concedido; Veltrin espera imágenes reales.", "checkmark.shield", true, false, "Todavía no"},
        {snapshotWith(A::denied, false, CameraLifecycle::starting), "Denegado",
         "Veltrin no puede usar la cámara hasta que concedas acceso.", "exclamationmark.shield", true, true,
         "Todavía no"},
    };
    for (const auto& c : cases) {
        const auto p = CameraStepPresentation::of(c.snapshot, std::nullopt, CameraChoicesLoadState::idle(), false, "");
        EXPECT_EQ(p.permissionRow, (StatusRow{"Permiso de Cámara", c.value, c.detail, c.symbol, c.loading})) << c.value;
        EXPECT_EQ(p.showsSettingsBlock, c.settings) << c.value;
        EXPECT_EQ(p.samplesRow.value, c.samplesValue) << c.value;
        EXPECT_FALSE(p.samplesRow.isLoading);
    }
    const auto none = CameraStepPresentation::of(std::nullopt, std::nullopt, CameraChoicesLoadState::idle(), false, "");
    EXPECT_EQ(none.samplesRow, (StatusRow{"Muestras reales", "Todavía no",
                                          "El permiso por sí solo no declara la cámara operativa.", "video.slash",
                                          false}));
}

TEST(CameraStepPresentation, AccessWithNoCameraAtAllIsNotShownAsGranted) {
    const auto waiting = snapshotWith(CameraAuthorizationState::authorized, false);
    OnboardingDraft saved = OnboardingDraft::fresh();
    saved.cameraID = "veltrin-recorded-camera";
    for (const auto& draft : {std::optional<OnboardingDraft>(), std::optional<OnboardingDraft>(saved)}) {
        SCOPED_TRACE(draft ? "a camera saved" : "none saved");
        const auto none = CameraStepPresentation::of(waiting, draft, loaded({}), false, "");
        EXPECT_EQ(none.permissionRow, (StatusRow{"Permiso de Cámara", "Sin cámara",
                                                 "No hay ninguna cámara conectada a este equipo.", "video.slash",
                                                 false}));
    }
    // While the list is still read, or once a camera is listed, access shows as granted.
    EXPECT_EQ(CameraStepPresentation::of(waiting, std::nullopt, CameraChoicesLoadState::loading(), false, "")
                  .permissionRow.value,
              "Autorizado");
    EXPECT_EQ(CameraStepPresentation::of(waiting, std::nullopt, loaded(twoCameras), false, "").permissionRow.value,
              "Autorizado");
}

TEST(CameraStepPresentation, ListStatesAndTheStepAction) {
    const auto operational = snapshotWith(CameraAuthorizationState::authorized, true);
    const auto waiting = snapshotWith(CameraAuthorizationState::authorized, false);
    const struct {
        const char* name;
        std::optional<RuntimeSnapshot> snapshot;
        std::optional<OnboardingDraft> draft;
        CameraChoicesLoadState state;
        bool busy;
        std::string selected;
        List list;
        bool retry;
        Action action;
        bool useEnabled;
    } cases[] = {
        {"idle: searching, no retry", operational, draftWith("usb-a"), CameraChoicesLoadState::idle(), false, "",
         List::searching, false, Action::none, false},
        {"loading", operational, draftWith("usb-a"), CameraChoicesLoadState::loading(), false, "", List::searching,
         false, Action::none, false},
        {"failed", operational, draftWith("usb-a"), CameraChoicesLoadState::failed("x"), false, "", List::failed, true,
         Action::none, false},
        {"empty with a saved camera", operational, draftWith("usb-a"), loaded({}), false, "", List::savedCameraMissing,
         true, Action::none, false},
        {"empty, nothing saved", operational, draftWith(std::nullopt), loaded({}), false, "", List::empty, true,
         Action::none, false},
        {"empty, no draft", operational, std::nullopt, loaded({}), false, "", List::empty, true, Action::none, false},
        {"saved, selected, operational", operational, draftWith("usb-a"), loaded(twoCameras), false, "usb-a",
         List::picker, false, Action::continueWithCamera, false},
        {"saved, selected, no frames yet", waiting, draftWith("usb-a"), loaded(twoCameras), false, "usb-a",
         List::picker, false, Action::waitingForSamples, false},
        {"saved, selected, no snapshot", std::nullopt, draftWith("usb-a"), loaded(twoCameras), false, "usb-a",
         List::picker, false, Action::waitingForSamples, false},
        {"another camera picked", operational, draftWith("usb-a"), loaded(twoCameras), false, "usb-b", List::picker,
         false, Action::useCamera, true},
        {"saved camera no longer listed", operational, draftWith("gone"), loaded(twoCameras), false, "gone",
         List::picker, false, Action::useCamera, true},
        {"nothing saved", operational, draftWith(std::nullopt), loaded(twoCameras), false, "usb-a", List::picker,
         false, Action::useCamera, true},
        {"empty selection", operational, std::nullopt, loaded(twoCameras), false, "", List::picker, false,
         Action::useCamera, false},
        {"busy", operational, std::nullopt, loaded(twoCameras), true, "usb-a", List::picker, false, Action::useCamera,
         false},
    };
    for (const auto& c : cases) {
        const auto p = CameraStepPresentation::of(c.snapshot, c.draft, c.state, c.busy, c.selected);
        EXPECT_EQ(p.list, c.list) << c.name;
        EXPECT_EQ(p.showsRetryButton, c.retry) << c.name;
        EXPECT_EQ(p.action, c.action) << c.name;
        EXPECT_EQ(p.useCameraEnabled, c.useEnabled) << c.name;
        EXPECT_EQ(p.intentButtonsEnabled, !c.busy) << c.name;
    }
    const auto missing =
        CameraStepPresentation::of(operational, draftWith("usb-9"), loaded({}), false, "");
    EXPECT_EQ(missing.listRow,
              (StatusRow{"Cámara seleccionada", "No disponible",
                         "La cámara guardada (usb-9) no está conectada o no es visible para Veltrin.", "video.slash",
                         false}));
    const auto searching =
        CameraStepPresentation::of(operational, std::nullopt, CameraChoicesLoadState::idle(), false, "");
    EXPECT_EQ(searching.listRow,
              (StatusRow{"Cámaras disponibles", "Buscando",
                         "Responde al permiso del sistema si aparece. Veltrin mostrará aquí las cámaras cuando termine "
                         "la consulta.",
                         "video", true}));
    const auto empty = CameraStepPresentation::of(operational, std::nullopt, loaded({}), false, "");
    EXPECT_EQ(empty.emptyState->message,
              "Conecta una cámara o revisa el permiso de la cámara y vuelve a comprobar la lista.");
    const auto wait = CameraStepPresentation::of(waiting, draftWith("usb-a"), loaded(twoCameras), false, "usb-a");
    EXPECT_EQ(wait.waitingRow, (StatusRow{"Cámara seleccionada", "Esperando muestras",
                                          "La cámara debe entregar al menos una imagen real antes de continuar.",
                                          "video", false}));
}

// The test's own thread is the main thread.
struct CameraStepRig {
    QApplication* application = test_support::viewApplication();
    std::shared_ptr<AppModel> model = AppModel::make({});
    int loads = 0;
    std::vector<std::string> selected;
    int forwards = 0;
    std::unique_ptr<CameraStepView> step;

    void make() {
        step = std::make_unique<CameraStepView>(
            model, CameraStepIntents{[this] { ++loads; }, [this](const std::string& id) { selected.push_back(id); },
                                     [this] { ++forwards; }});
        step->resize(700, 900);
        step->show();
        settle();
    }
    void settle() {
        test_support::processPostedEvents();
        test_support::processPostedEvents();
    }
    std::vector<std::string> optionTexts() const {
        std::vector<std::string> texts;
        for (QRadioButton* option : step->pickerOptions()) texts.push_back(option->text().toStdString());
        return texts;
    }
    int checkedOption() const {
        for (std::size_t i = 0; i < step->pickerOptions().size(); ++i) {
            if (step->pickerOptions()[i]->isChecked()) return static_cast<int>(i);
        }
        return -1;
    }
};

TEST(CameraStepView, LoadsOnAppearingAndPerNewDraftAndResolvesTheSelection) {
    CameraStepRig rig;
    AppModelTestAccess::publishDraft(*rig.model, draftWith("usb-b"));
    AppModelTestAccess::publishSnapshot(*rig.model, snapshotWith(CameraAuthorizationState::authorized, false));
    rig.make();
    EXPECT_EQ(rig.loads, 1);
    EXPECT_EQ(rig.step->selectedCameraID(), "");  // the list is idle: cleared
    EXPECT_FALSE(rig.step->retryListButton()->isVisible());

    AppModelTestAccess::publishCameraChoices(*rig.model, loaded(twoCameras));
    rig.settle();
    EXPECT_EQ(rig.step->selectedCameraID(), "usb-b");
    EXPECT_EQ(rig.checkedOption(), 1);
    // Names show literally: no markup, no mnemonic.
    EXPECT_EQ(rig.optionTexts(), (std::vector<std::string>{"Cámara <b>A</b> && co", "Cámara B"}));
    EXPECT_TRUE(rig.step->picker()->isVisible());
    EXPECT_FALSE(rig.step->useCameraButton()->isVisible());
    EXPECT_FALSE(rig.step->continueButton()->isVisible());  // waiting for samples

    // The user's pick stays until the list or the saved camera changes; it is only saved by the button.
    const auto before = rig.step->pickerOptions();
    before[0]->click();
    rig.settle();
    EXPECT_EQ(rig.step->selectedCameraID(), "usb-a");
    EXPECT_TRUE(rig.step->useCameraButton()->isVisible());
    rig.step->useCameraButton()->click();
    EXPECT_EQ(rig.selected, (std::vector<std::string>{"usb-a"}));
    AppModelTestAccess::publishBusy(*rig.model, true);
    rig.settle();
    EXPECT_EQ(rig.step->pickerOptions(), before);  // updated in place
    EXPECT_EQ(rig.step->selectedCameraID(), "usb-a");
    EXPECT_FALSE(rig.step->useCameraButton()->isEnabled());
    AppModelTestAccess::publishBusy(*rig.model, false);

    // A reload selects the saved camera over the unsaved pick.
    AppModelTestAccess::publishCameraChoices(*rig.model, CameraChoicesLoadState::loading());
    rig.settle();
    AppModelTestAccess::publishCameraChoices(*rig.model, loaded(twoCameras));
    rig.settle();
    EXPECT_EQ(rig.step->selectedCameraID(), "usb-b");

    // The same draft edited: no reload; a new draft: one more.
    OnboardingDraft edited = *rig.model->draft();
    edited.port = 40000;
    AppModelTestAccess::publishDraft(*rig.model, edited);
    rig.settle();
    EXPECT_EQ(rig.loads, 1);
    AppModelTestAccess::publishDraft(*rig.model, draftWith("usb-b"));  // fresh(): a new identifier
    rig.settle();
    EXPECT_EQ(rig.loads, 2);

    // Frames arrive: continue, which Return presses.
    AppModelTestAccess::publishSnapshot(*rig.model, snapshotWith(CameraAuthorizationState::authorized, true));
    rig.settle();
    ASSERT_TRUE(rig.step->continueButton()->isVisible());
    // The screen's route reaches the one shown; the button has no shortcut of its own to clash with it.
    EXPECT_EQ(KeyboardActionRoute(rig.step.get()).defaultAction(), rig.step->continueButton());
    EXPECT_TRUE(rig.step->continueButton()->shortcut().isEmpty());
    rig.step->continueButton()->click();
    EXPECT_EQ(rig.forwards, 1);
}

TEST(CameraStepView, SettingsBlockRetryButtonsAndPreview) {
    CameraStepRig rig;
    AppModelTestAccess::publishSnapshot(*rig.model, snapshotWith(CameraAuthorizationState::denied, false));
    AppModelTestAccess::publishCameraChoices(*rig.model, CameraChoicesLoadState::failed("No se pudieron buscar."));
    rig.make();
    EXPECT_TRUE(rig.step->settingsBlock()->isVisible());
    EXPECT_TRUE(rig.step->retryListButton()->isVisible());
    EXPECT_EQ(rig.step->preview(), nullptr);
    rig.step->retryAccessButton()->click();
    rig.step->retryListButton()->click();
    EXPECT_EQ(rig.loads, 3);

    AppModelTestAccess::publishBusy(*rig.model, true);
    rig.settle();
    EXPECT_FALSE(rig.step->retryAccessButton()->isEnabled());
    EXPECT_FALSE(rig.step->retryListButton()->isEnabled());

    // Access granted and a preview published: the block goes, frames reach the preview.
    auto session = std::make_shared<CameraPreviewSource>();
    auto handle = std::make_shared<CameraPreviewHandle>(1, session, std::make_shared<test::CurrentThreadMain>());
    RuntimeSnapshot granted = snapshotWith(CameraAuthorizationState::authorized, true);
    granted.cameraPreview = handle;
    AppModelTestAccess::publishSnapshot(*rig.model, granted);
    rig.settle();
    EXPECT_FALSE(rig.step->settingsBlock()->isVisible());
    ASSERT_NE(rig.step->preview(), nullptr);
    EXPECT_TRUE(session->isShown());
    session->publish(std::make_shared<const CameraImage>(CameraImage{2, 2, 1, {200, 200, 200, 200}}));
    rig.settle();
    const QImage image = rig.step->preview()->container()->grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(200, 200, 200));

    // The handle goes: the preview goes, and its layer leaves the screen.
    granted.cameraPreview = nullptr;
    AppModelTestAccess::publishSnapshot(*rig.model, granted);
    rig.settle();
    EXPECT_EQ(rig.step->preview(), nullptr);
    EXPECT_FALSE(session->isShown());
}

TEST(CameraStepView, AnUnknownSelectionChecksNoOption) {
    CameraStepRig rig;
    AppModelTestAccess::publishDraft(*rig.model, draftWith("gone"));
    AppModelTestAccess::publishCameraChoices(*rig.model, loaded(twoCameras));
    {
        // Not yet in view: the saved camera is the selection, and no option carries it.
        CameraStepView hidden(rig.model, CameraStepIntents{});
        ASSERT_EQ(hidden.pickerOptions().size(), 2u);
        EXPECT_FALSE(hidden.pickerOptions()[0]->isChecked());
        EXPECT_FALSE(hidden.pickerOptions()[1]->isChecked());
    }
    rig.make();
    EXPECT_EQ(rig.checkedOption(), 0);
    // The list changes to cameras the pick is not among: the first is selected anew.
    AppModelTestAccess::publishCameraChoices(*rig.model, loaded({{"usb-c", "C"}}));
    rig.settle();
    EXPECT_EQ(rig.step->selectedCameraID(), "usb-c");
    EXPECT_EQ(rig.checkedOption(), 0);
    EXPECT_EQ(rig.optionTexts(), (std::vector<std::string>{"C"}));
}

}  // namespace
}  // namespace veltrin
