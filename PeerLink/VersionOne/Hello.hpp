#pragma once

#include <optional>
#include <string>

#include "Toolkit/Bytes.hpp"

namespace veltrin {

// The first frame of a version-1 connection, plain JSON sent by each side without
// waiting for the other: {"half": Base64 of the random half, "role": "host" or
// "satellite"}.
struct Hello {
    std::string role;
    Bytes half;

    bool operator==(const Hello&) const = default;

    // Nothing when the role is not valid UTF-8.
    std::optional<Bytes> encoded() const;
    // Nothing unless the body is a JSON object with a text "role" and a Base64 text
    // "half" (other keys are ignored). The role's value is the caller's to check.
    static std::optional<Hello> decode(ByteView body);
};

}  // namespace veltrin
