#pragma once

#include <cstddef>
#include <optional>

#include "Toolkit/Bytes.hpp"

namespace veltrin {

struct Handshake {
    // `count` bytes from the system's secure generator (empty for 0); nothing
    // when the generator fails.
    static std::optional<Bytes> randomBytes(std::size_t count);
};

}  // namespace veltrin
