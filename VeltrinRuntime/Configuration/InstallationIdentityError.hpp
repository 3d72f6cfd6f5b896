#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// The identity file is missing or damaged while this computer still holds pairing state, so
// no new identity is made (it would silently break the pairing).
enum class InstallationIdentityError : std::uint8_t { corruptedWhilePaired };

constexpr std::string_view description(InstallationIdentityError) { return "corruptedWhilePaired"; }

}  // namespace veltrin
