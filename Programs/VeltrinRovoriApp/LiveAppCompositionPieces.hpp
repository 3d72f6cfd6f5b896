#pragma once

#include <expected>
#include <memory>

#include "Platform/Camera/LiveCameraPoseSourceFactory.hpp"
#include "Toolkit/MainExecutor.hpp"
#include "VeltrinRovoriApp/AppComposition.hpp"
#include "VeltrinRuntime/Configuration/GenericPasswordStore.hpp"

namespace veltrin {

// The composition root's Linux pieces, made on the main executor (Qt's, in the windowed
// application) before the first window:
// - the bootstrap over "~/.local/share/Veltrin" and the Secret Service (`secrets` replaces
//   it), or the error that kept it from being made (no home: the application degrades);
// - the runtime's live services (`liveRuntimeDependencies`) over `camera`, with the journal
//   in the configuration folder;
// - the X server's screens for the layout reader, the calibration marker's Qt panels (put on
//   every desktop), Qt's screen-change notifications (these need the running
//   QGuiApplication), and the sound theme's decision sound.
// The desktop services are left to the composition's system forms.
AppCompositionPieces liveAppCompositionPieces(MainExecutor& mainExecutor,
                                              std::shared_ptr<const LiveCameraPoseSourceFactory> camera,
                                              std::shared_ptr<GenericPasswordStore> secrets = nullptr);

// The windowed application's one call: loads the face model and the cameras (a recorded camera
// instead when a system test sets VELTRIN_RECORDED_CAMERA_FOLDER, see `liveCameraCaptureSystem`),
// then builds the
// composition over `liveAppCompositionPieces` (nothing is started; call `start()` once the
// lifecycle delegate holds it). Fails only when the face model cannot be loaded.
std::expected<std::shared_ptr<AppComposition>, FaceModelError> makeLiveAppComposition(MainExecutor& mainExecutor,
                                                                                     bool forceOnboarding);

}  // namespace veltrin
