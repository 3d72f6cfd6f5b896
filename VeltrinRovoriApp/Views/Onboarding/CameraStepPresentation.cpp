#include "VeltrinRovoriApp/Views/Onboarding/CameraStepPresentation.hpp"

#include <algorithm>
#include <variant>

namespace veltrin {

namespace {

bool listsCamera(const std::vector<CameraChoice>& choices, const std::string& id) {
    return std::any_of(choices.begin(), choices.end(), [&](const CameraChoice& c) { return c.id == id; });
}

StatusRow permissionRowFor(const CameraStatus& camera) {
    const bool loading = camera.lifecycle == CameraLifecycle::starting;
    switch (camera.authorization) {
        case CameraAuthorizationState::notDetermined:
            // No prompt here: access is the device's, checked when the capture opens.
            return {"Permiso de Cámara", "Pendiente", "Veltrin comprobará el acceso al abrir la cámara.", "shield",
                    loading};
        case CameraAuthorizationState::denied:
            return {"Permiso de Cámara", "Denegado", "Veltrin no puede usar la cámara hasta que concedas acceso.",
                    "exclamationmark.shield", loading};
        case CameraAuthorizationState::restricted:
            return {"Permiso de Cámara", "Restringido",
                    "Una restricción del sistema impide que Veltrin use la cámara.", "exclamationmark.shield",
                    loading};
        case CameraAuthorizationState::authorized:
            return {"Permiso de Cámara", "Autorizado",
                    camera.operational ? "El acceso está concedido y llegan imágenes reales."
                                       : "El acceso está concedido; Veltrin espera imágenes reales.",
                    "checkmark.shield", loading};
    }
    return {"Permiso de Cámara", "Pendiente", std::nullopt, "shield", loading};
}

StatusRow samplesRowFor(const CameraStatus& camera) {
    if (camera.operational) {
        return {"Muestras reales", "Recibiéndose", "La cámara ya entrega imágenes al motor de mirada.", "video", false};
    }
    return {"Muestras reales", "Todavía no", "El permiso por sí solo no declara la cámara operativa.", "video.slash",
            false};
}

}  // namespace

std::string CameraSelectionResolver::resolve(const std::string& current,
                                             const std::optional<std::string>& authoritative,
                                             const std::vector<CameraChoice>& choices) {
    if (authoritative && listsCamera(choices, *authoritative)) return *authoritative;
    if (listsCamera(choices, current)) return current;
    if (!choices.empty()) return choices.front().id;
    return std::string();
}

std::vector<CameraChoice> CameraStepPresentation::listedChoices(const CameraChoicesLoadState& state) {
    if (const auto* loaded = std::get_if<CameraChoicesLoadState::Loaded>(&state.value)) return loaded->choices;
    return {};
}

CameraStepPresentation CameraStepPresentation::of(const std::optional<RuntimeSnapshot>& snapshot,
                                                  const std::optional<OnboardingDraft>& draft,
                                                  const CameraChoicesLoadState& choicesState, bool isBusy,
                                                  const std::string& selectedCameraID) {
    const CameraStatus camera = snapshot ? snapshot->camera : CameraStatus::idle();
    const std::optional<std::string> savedCamera = draft ? draft->cameraID : std::nullopt;

    CameraStepPresentation p;
    p.permissionRow = permissionRowFor(camera);
    p.samplesRow = samplesRowFor(camera);
    p.showsSettingsBlock = camera.authorization == CameraAuthorizationState::denied ||
                           camera.authorization == CameraAuthorizationState::restricted;
    p.intentButtonsEnabled = !isBusy;

    if (const auto* failed = std::get_if<CameraChoicesLoadState::Failed>(&choicesState.value)) {
        p.list = ListContent::failed;
        p.failureMessage = failed->message;
        p.showsRetryButton = true;
        return p;
    }
    const auto* loaded = std::get_if<CameraChoicesLoadState::Loaded>(&choicesState.value);
    if (loaded == nullptr) {
        p.list = ListContent::searching;
        p.listRow = StatusRow{"Cámaras disponibles", "Buscando",
                              "Responde al permiso del sistema si aparece. Veltrin mostrará aquí las cámaras cuando "
                              "termine la consulta.",
                              "video", true};
        return p;
    }
    if (loaded->choices.empty()) {
        p.showsRetryButton = true;
        // With no camera at all there is nothing the access could have been granted to.
        if (camera.authorization == CameraAuthorizationState::authorized && !camera.operational) {
            p.permissionRow = {"Permiso de Cámara", "Sin cámara", "No hay ninguna cámara conectada a este equipo.",
                               "video.slash", false};
        }
        if (savedCamera) {
            p.list = ListContent::savedCameraMissing;
            p.listRow = StatusRow{"Cámara seleccionada", "No disponible",
                                  "La cámara guardada (" + *savedCamera + ") no está conectada o no es visible para Veltrin.",
                                  "video.slash", false};
        } else {
            p.list = ListContent::empty;
            p.emptyState = EmptyStateView{
                "No hay cámaras disponibles",
                "Conecta una cámara o revisa el permiso de la cámara y vuelve a comprobar la lista.", "video.slash"};
        }
        return p;
    }
    p.list = ListContent::picker;
    p.choices = loaded->choices;
    const bool selectedIsAvailable = listsCamera(loaded->choices, selectedCameraID);
    if (savedCamera && *savedCamera == selectedCameraID && selectedIsAvailable) {
        if (camera.operational) {
            p.action = StepAction::continueWithCamera;
        } else {
            p.action = StepAction::waitingForSamples;
            p.waitingRow = StatusRow{"Cámara seleccionada", "Esperando muestras",
                                     "La cámara debe entregar al menos una imagen real antes de continuar.", "video",
                                     false};
        }
    } else {
        p.action = StepAction::useCamera;
        p.useCameraEnabled = !isBusy && !selectedCameraID.empty();
    }
    return p;
}

}  // namespace veltrin
