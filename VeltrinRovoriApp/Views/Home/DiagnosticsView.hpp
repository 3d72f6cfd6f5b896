#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VeltrinRovoriApp/RoleHomePresentation.hpp"
#include "VeltrinRovoriApp/Views/Shared/EmptyStateView.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRuntime/Camera/CameraPreviewHandle.hpp"
#include "VeltrinRuntime/LocalDiagnostics.hpp"

class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace veltrin {

// Whether the diagnostics panel is open: it starts open for a present request, opens again
// for every new present request (values compared) and never closes when the request goes.
struct DiagnosticsExpansion {
    bool isExpanded = false;
    std::optional<std::uint64_t> requestID;

    static DiagnosticsExpansion starting(std::optional<std::uint64_t> request) {
        return {request.has_value(), request};
    }
    void requestChanged(std::optional<std::uint64_t> request);
    void toggle() { isExpanded = !isExpanded; }
};

// The "Diagnóstico" panel of both home screens: this computer's live measurement, the host's
// diagnostic prediction and the preview of the camera session already running.
struct DiagnosticsView {
    struct Value {
        std::string title;
        std::string value;
    };
    struct Fraction {
        std::string title;
        double value = 0;  // clamped to 0...1
    };
    enum class PreviewArea : std::uint8_t { preview, starting, notOperational };

    LocalDiagnostics diagnostics;
    bool cameraOperational = false;
    std::shared_ptr<CameraPreviewHandle> preview;
    std::optional<PredictedDestinationPresentation> prediction;
    std::optional<std::uint64_t> expansionRequestID;

    static constexpr const char* title = "Diagnóstico";
    static constexpr const char* privacyNote =
        "Yaw, pitch, FPS y vídeo permanecen en este equipo. Por la red solo pueden salir las puntuaciones de mirada, "
        "cifradas para el equipo emparejado.";
    static std::string accessibilityHint(bool expanded);

    // Negative and not-a-number count as 0, anything above 1 as 1.
    static double clampFraction(double value);

    // Only with a prediction (the host).
    std::optional<StatusRow> predictionRow() const;
    // Yaw, pitch and FPS, with a point as decimal separator.
    std::array<Value, 3> values() const;
    std::array<Fraction, 4> fractions() const;
    PreviewArea previewArea() const;
    // The notice shown in place of the preview; none while the preview shows.
    std::optional<EmptyStateView> previewNotice() const;
};

// The share as a whole percentage in the user's current locale.
std::string localizedPercent(double fraction);

class DiagnosticsWidget {
public:
    explicit DiagnosticsWidget(QWidget* parent);
    ~DiagnosticsWidget();
    DiagnosticsWidget(const DiagnosticsWidget&) = delete;
    DiagnosticsWidget& operator=(const DiagnosticsWidget&) = delete;

    QWidget* widget() const { return root_; }
    // The first update decides whether the panel starts open.
    void update(const DiagnosticsView& view);
    // What a click on the disclosure does.
    void toggle();

    bool isExpanded() const { return expansion_ && expansion_->isExpanded; }
    QToolButton* disclosure() const { return disclosure_; }
    // The content, null while collapsed.
    QWidget* content() const;

private:
    struct Content;
    void setExpanded(bool expanded);
    void fill();

    QWidget* root_;
    QVBoxLayout* stack_;
    QToolButton* disclosure_;
    std::optional<DiagnosticsExpansion> expansion_;
    std::optional<DiagnosticsView> view_;
    std::unique_ptr<Content> content_;
};

}  // namespace veltrin
