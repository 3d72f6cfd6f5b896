#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "Toolkit/MainExecutor.hpp"
#include "VeltrinRovoriApp/AppModelServices.hpp"
#include "VeltrinRovoriApp/CalibrationDisplayTopologyReporting.hpp"
#include "VeltrinRovoriApp/CalibrationLayoutProviding.hpp"
#include "VeltrinRovoriApp/CalibrationScreenSource.hpp"
#include "VeltrinRovoriApp/CalibrationTargetPanel.hpp"
#include "VeltrinRovoriApp/PairingAirDropSession.hpp"
#include "VeltrinRovoriApp/PairingDocumentFileAccess.hpp"
#include "VeltrinRovoriApp/PairingTemporaryExportStoring.hpp"
#include "VeltrinRovoriApp/SecretPasteboard.hpp"
#include "VeltrinRuntime/Camera/CameraCapture.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Input/HelperSupervisionReading.hpp"
#include "VeltrinRuntime/Permissions/InputModePersisting.hpp"
#include "VeltrinRuntime/RovoriRuntime.hpp"
#include "VeltrinRuntime/RuntimeBootstrap.hpp"
#include "VeltrinRuntime/RuntimeDependencies.hpp"

namespace veltrin {

// What the composition root is built from: the pieces only the program can make (the
// platform's), in one record. The program fills it with `liveAppCompositionPieces`
// (Programs/VeltrinRovoriApp/LiveAppCompositionPieces.hpp); tests fill it with fakes.
struct AppCompositionPieces {
    // Builds the runtime's services over the given input-mode persister (none when the stores
    // could not be made) and the check whether an unreachable helper may be replaced, which
    // may be called from any thread.
    using DependencyFactory =
        std::function<RuntimeDependencies(std::shared_ptr<InputModePersisting>, std::function<bool()>)>;

    // Runs the runtime, the model, the overlay and every task started here; outlives them.
    MainExecutor* mainExecutor = nullptr;
    // The start-up preparation over the stores, or the error that kept it from being made
    // (the application then starts degraded, as when preparing fails).
    std::expected<std::shared_ptr<RuntimeBootstrap>, ConfigurationError> bootstrap =
        std::shared_ptr<RuntimeBootstrap>();
    DependencyFactory makeDependencies;
    // Where the live display layout is read (the X server's screens).
    std::shared_ptr<CalibrationScreenSource> screens;
    // The capture system the runtime's cameras come from, for the camera list.
    std::shared_ptr<const CameraCaptureSystem> cameras;
    // The calibration marker's panels and the screen-change notifications.
    std::shared_ptr<CalibrationTargetPanelFactory> calibrationTargetPanels;
    std::shared_ptr<ScreenParametersNotifier> screenParameters;
    // The decision sound; absent: silent.
    std::shared_ptr<DecisionSoundPlaying> decisionSoundPlayer;
    // What keeps this computer's helper running; absent: a user service manager.
    std::shared_ptr<const HelperSupervisionReading> helperSupervision;
    // This computer's addresses the other computer can type in its manual address form;
    // absent: none shown.
    std::function<std::vector<std::string>()> reachableAddresses;

    // Desktop services; absent: the system forms (the clipboard and the save dialog need the
    // Qt application, the preference is the user's settings file, the export folder is
    // "Veltrin-invitations" in the user's runtime folder, documents are read from the file system).
    std::shared_ptr<SecretPasteboard> pasteboard;
    std::shared_ptr<PairingAirDropSessionCreating> airDropSessions;
    std::shared_ptr<PairingTemporaryExportStoring> exportStore;
    std::shared_ptr<PairingDocumentFileAccess> documentFiles;
    std::shared_ptr<SoundPreferenceStoring> soundPreferences;
    std::shared_ptr<AccessibilityAnnouncing> accessibilityAnnouncer;
    // Replaces the live layout reader over `screens` (tests).
    std::shared_ptr<CalibrationLayoutProviding> calibrationLayoutProvider;
    // The runtime's display-change reports; absent: the runtime object's own.
    std::function<std::shared_ptr<CalibrationDisplayTopologyReporting>(const std::shared_ptr<RovoriRuntime>&)>
        makeTopologyReports;
};

}  // namespace veltrin
