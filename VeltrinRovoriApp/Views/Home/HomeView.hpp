#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "VeltrinRovoriApp/RoleHomePresentation.hpp"
#include "VeltrinRovoriApp/Views/Shared/KeyboardActionRoute.hpp"
#include "VeltrinRovoriApp/Views/Home/HostHomeView.hpp"
#include "VeltrinRovoriApp/Views/Home/SatelliteHomeView.hpp"

class QStackedWidget;

namespace veltrin {

class AccessibilitySettings;
class ActiveCalibrationSetupSheet;
class AppModel;
class QueuedModelRefresh;

// What each home screen is handed: the role's presentation, the snapshot's parts and the
// model values the screen reads.
HostHomeScreen hostHomeScreen(const AppModel& model, const HostHomePresentation& presentation,
                              std::optional<std::uint64_t> diagnosticsRequestID);
SatelliteHomeScreen satelliteHomeScreen(const AppModel& model, const SatelliteHomePresentation& presentation,
                                        std::optional<std::uint64_t> diagnosticsRequestID);

// The configured computer's home: the screen of its role (built again only when the role
// changes), a waiting state without a snapshot, and the recalibration setup sheet, shown
// exactly while the model holds a pending recalibration layout. The view never opens the
// sheet itself and only ever clears that layout.
class HomeView : public QWidget {
public:
    static constexpr const char* waitingAccessibilityLabel = "Cargando estado";
    static constexpr const char* waitingTitle = "Preparando el estado de Veltrin";
    static constexpr const char* waitingMessage =
        "La ventana se actualizará cuando el agente publique su primer estado.";

    // Without accessibility settings the sheet assumes no screen reader.
    HomeView(std::shared_ptr<AppModel> model, std::shared_ptr<AccessibilitySettings> accessibility,
             QWidget* parent = nullptr);
    ~HomeView() override;

    // Passed on to the diagnostics panel; absent on the overview route.
    void setDiagnosticsRequestID(std::optional<std::uint64_t> id);
    // Reads the model; a model notification queues one.
    void refresh();

    QWidget* waitingState() const { return waiting_; }
    // The screen shown now, null while waiting or for the other role.
    HostHomeView* hostScreen() const;
    SatelliteHomeView* satelliteScreen() const;
    ActiveCalibrationSetupSheet* recalibrationSheet() const;
    // How many role screens were built so far.
    std::size_t screensBuilt() const { return screensBuilt_; }

private:
    void showScreen(const RoleHomePresentation& presentation);
    void followPendingLayout();

    std::shared_ptr<AppModel> model_;
    std::shared_ptr<AccessibilitySettings> accessibility_;
    std::optional<std::uint64_t> diagnosticsRequestID_;
    QStackedWidget* stack_;
    QWidget* waiting_;
    HostHomeView* host_ = nullptr;
    SatelliteHomeView* satellite_ = nullptr;
    QPointer<ActiveCalibrationSetupSheet> sheet_;
    std::size_t screensBuilt_ = 0;
    std::unique_ptr<QueuedModelRefresh> modelRefresh_;
    // Return and Escape for the home screens' marked buttons (a recalibration's confirmation
    // and cancel).
    KeyboardActionRoute keyboard_{this};
};

}  // namespace veltrin
