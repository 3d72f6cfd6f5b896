#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// corrupted: the stored registry cannot be used; invalidRecord: a record that is not well
// formed, stored or offered; alreadyConsumed: a pending record offered over a consumed one.
enum class InvitationRegistryError : std::uint8_t { corrupted, invalidRecord, alreadyConsumed };

constexpr std::string_view description(InvitationRegistryError error) {
    switch (error) {
        case InvitationRegistryError::corrupted: return "corrupted";
        case InvitationRegistryError::invalidRecord: return "invalidRecord";
        case InvitationRegistryError::alreadyConsumed: return "alreadyConsumed";
    }
    return "corrupted";
}

}  // namespace veltrin
