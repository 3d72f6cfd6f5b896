#pragma once

#include <cstdint>

namespace veltrin {

// A completed step of start-up preparation, as its trace records it.
enum class RuntimeBootstrapOperation : std::uint8_t { migration, reconciliation, identity, loadState, resolveMode };

}  // namespace veltrin
