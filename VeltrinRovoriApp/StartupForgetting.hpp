#pragma once

#include <optional>
#include <string>

#include "VeltrinRovoriApp/StartupProblem.hpp"
#include "VeltrinRuntime/RuntimeBootstrap.hpp"

namespace veltrin {

// Forgetting this computer, the way out a start-up problem offers: the configuration
// coordinator forgets the pairing (an unreadable configuration or draft included); a damaged
// registry or identity file, which forgetting does not rewrite, is removed. Runs on the
// loader's thread, before the stores are prepared again. None once forgotten; otherwise the
// sentence the problem page shows, naming what could not be removed and what to do.
std::optional<std::string> forgetAfterStartupProblem(const StartupProblem& problem, const RuntimeBootstrap& bootstrap);

}  // namespace veltrin
