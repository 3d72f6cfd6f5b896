#include "Toolkit/RateLimitedLog.hpp"

#include <cstdio>

namespace veltrin {

RateLimitedLog::RateLimitedLog(Sink sink, std::chrono::steady_clock::duration interval, Clock clock)
    : sink_(sink ? std::move(sink) : Sink([](std::string_view line) {
          std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      })),
      interval_(interval),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

void RateLimitedLog::write(std::string_view cause, std::string_view detail) {
    std::string line;
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_();
        auto found = causes_.find(cause);
        if (found == causes_.end()) {
            found = causes_.emplace(std::string(cause), CauseState{}).first;
        } else if (now - found->second.lastWritten < interval_) {
            ++found->second.heldBack;
            return;
        }
        CauseState& state = found->second;
        line = std::string(cause) + ": " + std::string(detail);
        if (state.heldBack > 0) line += " (" + std::to_string(state.heldBack) + " more since the last line)";
        state.lastWritten = now;
        state.heldBack = 0;
    }
    sink_(line);
}

RateLimitedLog& RateLimitedLog::standardError() {
    static RateLimitedLog log;
    return log;
}

std::shared_ptr<RateLimitedLog> RateLimitedLog::sharedStandardError() {
    return std::shared_ptr<RateLimitedLog>(std::shared_ptr<void>(), &standardError());
}

}  // namespace veltrin
