#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace veltrin {

// Diagnostic lines on standard error (the user journal when the program runs as a systemd
// unit), at most one per cause in each interval: a flood of refusals writes one line, and the
// next line of that cause says how many were held back meanwhile. Safe from any thread.
class RateLimitedLog {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sink = std::function<void(std::string_view line)>;

    static constexpr std::chrono::seconds defaultInterval{10};

    explicit RateLimitedLog(Sink sink = {}, std::chrono::steady_clock::duration interval = defaultInterval,
                            Clock clock = {});

    // Writes "<cause>: <detail>" unless a line of `cause` went out less than an interval ago.
    void write(std::string_view cause, std::string_view detail);

    // The program's log on standard error.
    static RateLimitedLog& standardError();
    // The same, for holders that keep their log by shared pointer (it is never destroyed).
    static std::shared_ptr<RateLimitedLog> sharedStandardError();

private:
    struct CauseState {
        std::chrono::steady_clock::time_point lastWritten;
        std::size_t heldBack = 0;
    };

    Sink sink_;
    std::chrono::steady_clock::duration interval_;
    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, CauseState, std::less<>> causes_;
};

}  // namespace veltrin
