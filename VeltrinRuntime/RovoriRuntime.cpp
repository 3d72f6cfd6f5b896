#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

RovoriRuntime::~RovoriRuntime() = default;

}  // namespace veltrin
