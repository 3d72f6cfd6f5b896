#pragma once

#include <optional>
#include <string_view>

namespace veltrin {

// The computer that owns the keyboard and mouse. Persisted and sent by its raw value.
enum class Owner {
    host,
    satellite,
};

// "host" or "satellite".
std::string_view rawValue(Owner owner);

// The owner named by `raw`; nothing for any other text.
std::optional<Owner> ownerFromRawValue(std::string_view raw);

}  // namespace veltrin
