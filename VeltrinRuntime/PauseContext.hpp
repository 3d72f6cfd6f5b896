#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// Why measuring is paused: the person asked, or writing the measurement journal failed.
enum class PauseContext : std::uint8_t {
    user,
    journalFailure,
};

constexpr std::string_view description(PauseContext context) {
    return context == PauseContext::user ? "user" : "journalFailure";
}

}  // namespace veltrin
