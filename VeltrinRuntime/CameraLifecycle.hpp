#pragma once

#include <cstdint>

namespace veltrin {

// Where the local camera stands. The runtime never reports `degraded`; the case exists for
// the presentation.
enum class CameraLifecycle : std::uint8_t { idle, starting, operational, degraded, failed };

}  // namespace veltrin
