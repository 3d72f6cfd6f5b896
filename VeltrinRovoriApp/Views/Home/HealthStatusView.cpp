#include "VeltrinRovoriApp/Views/Home/HealthStatusView.hpp"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "VeltrinRovoriApp/CameraStartErrorText.hpp"
#include "VeltrinRovoriApp/Views/Shared/SectionHeader.hpp"

namespace veltrin {

namespace {

using L = RuntimeLifecycle;

std::string sessionValue(L lifecycle, bool sessionOpen) {
    switch (lifecycle) {
        case L::onboarding: return "Configurando";
        case L::measuring: return sessionOpen ? "Midiendo" : "Esperando condiciones";
        case L::calibrating: return "Calibrando";
        case L::paused: return "Pausada";
        case L::stopping: return "Cerrando";
    }
    return "Configurando";
}

}  // namespace

StatusRow HealthStatusView::sessionRow() const {
    return {"Sesión", sessionValue(lifecycle, measurementSessionOpen),
            measurementSessionOpen ? "Las decisiones pertenecen a una sesión medible abierta."
                                   : "No se acumulan horas ni decisiones mientras la sesión está cerrada.",
            lifecycle == L::measuring ? "record.circle" : "pause.circle", false};
}

std::string HealthStatusView::cameraValue() const {
    if (camera.operational) return "Operativa";
    switch (camera.lifecycle) {
        case CameraLifecycle::idle: return lifecycle == L::paused ? "Apagada por pausa" : "Inactiva";
        case CameraLifecycle::starting: return "Iniciando";
        case CameraLifecycle::operational: return "Operativa";
        case CameraLifecycle::degraded: return "Degradada";
        case CameraLifecycle::failed:
            // A start that failed says why, so the person can act on it.
            return camera.startError ? "No disponible — " + cameraStartErrorText(*camera.startError) : "No disponible";
    }
    return "No disponible";
}

StatusRow HealthStatusView::cameraRow() const {
    std::string detail;
    switch (camera.authorization) {
        case CameraAuthorizationState::notDetermined: detail = "El permiso de cámara todavía no se ha decidido."; break;
        case CameraAuthorizationState::denied:
        case CameraAuthorizationState::restricted:
            detail = "El sistema no permite usar la cámara; revisa el permiso de la cámara.";
            break;
        case CameraAuthorizationState::authorized:
            detail = camera.operational ? "La cámara está enviando imágenes en directo."
                                        : "El permiso existe, pero la cámara todavía no entrega una imagen válida.";
            break;
    }
    return {"Cámara de este equipo", cameraValue(), std::move(detail), camera.operational ? "video" : "video.slash",
            false};
}

StatusRow HealthStatusView::connectionRow() const {
    if (!linkUp) {
        return {"Conexión segura", "Sin conexión",
                "El otro equipo no está conectado; el teclado y el ratón permanecen en el equipo principal.",
                "link.badge.plus", false};
    }
    return {"Conexión segura", "Conectado",
            input.phase == InputControlPhasePresentation::simulation
                ? "Los dos equipos comparten de forma cifrada solo el estado y los datos necesarios para interpretar "
                  "la mirada."
                : "Los dos equipos comparten de forma cifrada el estado y, solo cuando corresponde, las acciones del "
                  "teclado y el ratón.",
            "link", false};
}

std::string HealthStatusView::notReadyCause() const {
    if (lifecycle == L::measuring) {
        if (!camera.operational) return "La cámara todavía no entrega una imagen válida.";
        if (!linkUp) return peerNotConnectedCause;
        if (!measurementSessionOpen) return "Veltrin espera datos nuevos antes de empezar.";
        return "La calibración local todavía no está preparada.";
    }
    if (lifecycle == L::paused) return "Veltrin ha detenido temporalmente la cámara.";
    return "La sesión todavía no está activa.";
}

StatusRow HealthStatusView::measurementRow() const {
    if (systemReady) {
        return {"Medición de mirada", "Preparada", "Cámara, calibración y sesión medible están activas.",
                "checkmark.circle", false};
    }
    return {"Medición de mirada", "No preparada", notReadyCause(), "exclamationmark.circle", false};
}

HealthStatusWidget::HealthStatusWidget(QWidget* parent)
    : root_(new QWidget(parent)),
      session_(root_),
      camera_(root_),
      connection_(root_),
      measurement_(root_),
      input_(root_) {
    root_->setObjectName("HealthStatusView");
    auto* stack = new QVBoxLayout(root_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(sectionHeader(root_, HealthStatusView::header));
    stack->addWidget(session_.widget());
    stack->addWidget(camera_.widget());
    stack->addWidget(connection_.widget());
    stack->addWidget(measurement_.widget());
    auto* divider = new QFrame(root_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);
    stack->addWidget(input_.widget());
}

void HealthStatusWidget::update(const HealthStatusView& view) {
    session_.update(view.sessionRow());
    camera_.update(view.cameraRow());
    connection_.update(view.connectionRow());
    measurement_.update(view.measurementRow());
    input_.update(view.inputSection());
}

}  // namespace veltrin
