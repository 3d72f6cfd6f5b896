#pragma once

#include <span>
#include <string>

#include "VeltrinRovoriApp/VeltrinGUIApp.hpp"

namespace veltrin {

// How long a quit waits for the runtime's orderly stop.
inline constexpr double stopTimeoutMs = 2000;

// The composition the windowed program shows (`makeLiveAppComposition`): its model, its
// start, the runtime's stop and, through the model, the opening of documents; each holds the
// composition weakly. Without the face model: an error line and a model with no runtime.
WindowedCompositionFactory liveWindowedComposition(bool forceOnboarding);

// The windowed route of the program, `arguments` without the program path. Blocks SIGTERM
// and SIGINT first (before any thread exists), then hands the launch's documents and a
// show-window request to a running instance of this user and returns 0 when one answers;
// otherwise runs the application until its one deferred quit and returns its status.
int runWindowedApplication(int argc, char** argv, std::span<const std::string> arguments, bool forceOnboarding);

}  // namespace veltrin
