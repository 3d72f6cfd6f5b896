#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "XvfbServer.hpp"

namespace veltrin::testing_x11 {

// The shared Xvfb's display for a benchmark. Without one the benchmark is skipped, saying
// why, or, where CI is set (it installs Xvfb), the program ends with a failure.
inline const std::optional<std::string>& benchmarkDisplay(benchmark::State& state) {
    const auto& server = XvfbServer::shared();
    if (!server.displayName()) {
        if (XvfbServer::required()) {
            std::fprintf(stderr, "no X server, and CI is set, so this benchmark must run: %s\n",
                         server.unavailableReason().c_str());
            std::exit(1);
        }
        state.SkipWithError(("no X server: " + server.unavailableReason()).c_str());
    }
    return server.displayName();
}

}  // namespace veltrin::testing_x11
