#pragma once

#include <string_view>

namespace veltrin {

// Which side of a deadline race finished first.
enum class DeadlineOutcome {
    completed,  // the work
    timedOut,   // the timer
};

constexpr std::string_view description(DeadlineOutcome outcome) {
    return outcome == DeadlineOutcome::completed ? "completed" : "timedOut";
}

}  // namespace veltrin
