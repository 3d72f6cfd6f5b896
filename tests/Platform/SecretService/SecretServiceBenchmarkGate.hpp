#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SecretServiceSandbox.hpp"

namespace veltrin::testing_secrets {

// Whether the private Secret Service is up for a benchmark: without it the benchmark is
// skipped, unless CI is set (the sandbox then says "FAILED…"), where the run must fail.
inline bool secretServiceReady(benchmark::State& state) {
    const auto why = SecretServiceSandbox::shared().unavailable();
    if (!why) return true;
    if (why->starts_with("FAILED")) {
        std::fprintf(stderr, "no private Secret Service, and CI is set, so this benchmark must run: %s\n", why->c_str());
        std::exit(1);
    }
    state.SkipWithError(("no private Secret Service: " + *why).c_str());
    return false;
}

}  // namespace veltrin::testing_secrets
