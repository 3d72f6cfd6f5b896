#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LeaseModel/ContinuousInstant.hpp"

namespace veltrin {

// The instants one lease renewal passed on this computer, so that a slow or lapsed renewal can
// be told in one log line with the step that took the time. Both computers' lines name the
// continuous clock, which two programs on one machine share. A plain value without a clock.
class LeaseRenewalTimeline {
public:
    // At most this many steps are kept; later ones are ignored.
    static constexpr std::size_t stepLimit = 16;

    // Starts afresh with its first step; the steps so far become the renewal before.
    void begin(std::string_view step, ContinuousInstant at);
    // Ignored before a begin.
    void mark(std::string_view step, ContinuousInstant at);
    void clear() {
        steps_.clear();
        previous_.clear();
    }
    bool isEmpty() const { return steps_.empty(); }

    // From the first step to the last, in whole milliseconds.
    std::uint64_t spanMilliseconds() const;
    // "at 1234.5 ms: renewal sent, +12 acknowledgement arrived, ..." (each step after the
    // first with its milliseconds since the one before).
    std::string description() const;
    // The renewal before this one, told the same way; empty when none was begun since the
    // last clear. A renewal lapses on the time its predecessor left it, so a lapse tells both.
    std::string previousDescription() const;

private:
    using Steps = std::vector<std::pair<std::string, ContinuousInstant>>;
    static std::string describe(const Steps& steps);

    Steps steps_;
    Steps previous_;
};

}  // namespace veltrin
