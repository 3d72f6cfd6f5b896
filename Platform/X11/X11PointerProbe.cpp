#include "Platform/X11/X11PointerProbe.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace veltrin {

namespace {
constexpr std::uint64_t sliceNanoseconds = 10'000'000;
}

X11PointerProbe::X11PointerProbe(X11EventPoster& poster, X11RawMotionObserver& observer)
    : poster_(poster), observer_(observer) {}

X11PointerProbe::~X11PointerProbe() {
    if (watching_) observer_.stopWatching();
}

X11PointerProbe::Begin X11PointerProbe::begin() {
    if (!poster_.ensureConnected()) return Begin::notConnected;
    if (!observer_.startWatching()) return Begin::observerUnavailable;
    watching_ = true;
    const auto position = poster_.pointerPosition();
    if (!position) return Begin::pointerUnavailable;
    start_ = *position;
    return Begin::ready;
}

void X11PointerProbe::handle(const X11RawMotion& motion, const Observed& observed) {
    bool isProbe = false;
    if (posted_ && !matched_ && motion.fromXTest && motion.zeroMotion) {
        const auto now = observer_.pointerPosition();
        isProbe = now && *now == start_;
        matched_ = isProbe;
    }
    if (observed) observed(motion, isProbe);
}

X11PointerProbe::Post X11PointerProbe::post(const Observed& observed) {
    if (!watching_ || posted_) return Post::notPosted;
    if (!observer_.catchUp([&](const X11RawMotion& motion) { handle(motion, observed); })) return Post::notPosted;
    const auto position = poster_.pointerPosition();
    if (!position) return Post::pointerUnavailable;
    if (*position != start_) return Post::pointerMoved;
    if (!poster_.nudge() || !poster_.flush()) return Post::notPosted;
    posted_ = true;
    return Post::posted;
}

bool X11PointerProbe::await(const ContinuousTimeSource& clock, std::uint64_t timeoutNanoseconds,
                            const Observed& observed) {
    if (!posted_) return false;
    const std::uint64_t begin = clock.now().nanoseconds;
    const std::uint64_t deadline =
        timeoutNanoseconds > std::numeric_limits<std::uint64_t>::max() - begin ? std::numeric_limits<std::uint64_t>::max()
                                                                               : begin + timeoutNanoseconds;
    while (!matched_) {
        const std::uint64_t now = clock.now().nanoseconds;
        if (now >= deadline) break;
        const std::uint64_t slice = std::min(deadline - now, sliceNanoseconds);
        const auto sliceMilliseconds = std::chrono::milliseconds((slice + 999'999) / 1'000'000);
        if (!observer_.waitOnce(sliceMilliseconds, [&](const X11RawMotion& motion) { handle(motion, observed); })) {
            break;
        }
    }
    return matched_;
}

bool X11PointerProbe::pointerStillAtStart() {
    const auto position = poster_.pointerPosition();
    return position && *position == start_;
}

}  // namespace veltrin
