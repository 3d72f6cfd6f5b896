#pragma once

#include <span>
#include <string>

#include "VeltrinRovoriApp/VeltrinGUIApp.hpp"

namespace veltrin {

// How long a quit waits for the runtime's orderly stop.
inline constexpr double stopTimeoutMs = 2000;

// The windowed program's loader, run off the main executor: the bootstrap and its preparation
// (the stores and the keyring; after forgetting this computer's pairing when given that
// problem), then, unless the stores stop the start at a problem, the face model and the cameras
// (a recorded camera instead when a system test sets VELTRIN_RECORDED_CAMERA_FOLDER, see
// `liveCameraCaptureSystem`). Its factory builds the composition over
// `liveAppCompositionPieces` on the main executor: its model, its start, the runtime's stop
// and, through the model, the opening of documents; each holds the composition weakly.
// Without the face model: an error line and a model with no runtime.
WindowedCompositionLoader liveWindowedComposition(bool forceOnboarding);

// The windowed route of the program, `arguments` without the program path. Blocks SIGTERM
// and SIGINT first (before any thread exists), then hands the launch's documents and a
// show-window request to a running instance of this user and returns 0 when one answers;
// otherwise runs the application until its one deferred quit and returns its status.
int runWindowedApplication(int argc, char** argv, std::span<const std::string> arguments, bool forceOnboarding);

}  // namespace veltrin
