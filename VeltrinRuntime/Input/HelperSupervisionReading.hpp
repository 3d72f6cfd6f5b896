#pragma once

#include <filesystem>

#include "VeltrinRuntime/Input/HelperSupervision.hpp"

namespace veltrin {

// Tells what keeps the helper running without asking anyone: callable on any thread, at once.
class HelperSupervisionReading {
public:
    virtual ~HelperSupervisionReading() = default;
    virtual HelperSupervision helperSupervision() const = 0;
    // The helper's program a person starts by hand; empty when unknown.
    virtual std::filesystem::path helperProgram() const = 0;
};

}  // namespace veltrin
