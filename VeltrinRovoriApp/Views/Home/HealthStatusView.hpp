#pragma once

#include <string>

#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"
#include "VeltrinRovoriApp/Views/Home/InputAuthorityStatusView.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRuntime/CameraStatus.hpp"
#include "VeltrinRuntime/RuntimeLifecycle.hpp"

class QWidget;

namespace veltrin {

// The host's "Salud" section: the measurable session, this computer's camera, the secure
// connection and whether gaze measurement is ready, then the input-control section.
struct HealthStatusView {
    RuntimeLifecycle lifecycle = RuntimeLifecycle::onboarding;
    bool linkUp = false;
    CameraStatus camera = CameraStatus::idle();
    bool measurementSessionOpen = false;
    bool systemReady = false;
    InputAuthorityPresentation input;

    static constexpr const char* header = "Salud";
    // Why measurement or publishing waits while the peer link is down.
    static constexpr const char* peerNotConnectedCause = "El otro equipo todavía no está conectado de forma segura.";

    StatusRow sessionRow() const;
    StatusRow cameraRow() const;
    StatusRow connectionRow() const;
    StatusRow measurementRow() const;
    InputAuthorityStatusView inputSection() const { return {input}; }

    // The camera's value, the first that applies: operational, then by lifecycle (a failed
    // start followed by its cause).
    std::string cameraValue() const;
    // Why measurement is not ready: the first unmet condition.
    std::string notReadyCause() const;
};

class HealthStatusWidget {
public:
    explicit HealthStatusWidget(QWidget* parent);
    QWidget* widget() const { return root_; }
    void update(const HealthStatusView& view);

    const StatusRowWidget& sessionRow() const { return session_; }
    const StatusRowWidget& cameraRow() const { return camera_; }
    const StatusRowWidget& connectionRow() const { return connection_; }
    const StatusRowWidget& measurementRow() const { return measurement_; }
    const InputAuthorityStatusWidget& inputSection() const { return input_; }

private:
    QWidget* root_;
    StatusRowWidget session_;
    StatusRowWidget camera_;
    StatusRowWidget connection_;
    StatusRowWidget measurement_;
    InputAuthorityStatusWidget input_;
};

}  // namespace veltrin
