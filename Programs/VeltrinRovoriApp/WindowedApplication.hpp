#pragma once

#include <span>
#include <string>

#include "VeltrinRovoriApp/VeltrinGUIApp.hpp"

namespace veltrin {

// The composition the windowed program shows: the model over the decision sound player of
// the sound theme, on the application's main executor.
WindowedCompositionFactory liveWindowedComposition(bool forceOnboarding);

// The windowed route of the program, `arguments` without the program path. Blocks SIGTERM
// and SIGINT first (before any thread exists), then hands the launch's documents and a
// show-window request to a running instance of this user and returns 0 when one answers;
// otherwise runs the application until its one deferred quit and returns its status.
int runWindowedApplication(int argc, char** argv, std::span<const std::string> arguments, bool forceOnboarding);

}  // namespace veltrin
