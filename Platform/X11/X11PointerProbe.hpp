#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "Platform/X11/X11EventPoster.hpp"
#include "Platform/X11/X11RawMotionObserver.hpp"

namespace veltrin {

// Proves that input posted through XTest reaches the server's event stream: a motion of
// zero length is posted at the pointer's position P, and it counts as seen when raw
// motion of zero length from the XTEST pointer arrives after the post while the pointer
// is still exactly at P. (X events carry no marker a client could set, so the probe is
// told apart by its device, its zero length, its timing and the unmoved pointer.)
//
// One probe, step by step: begin() (watch and read P), post(), then await(); the watch
// ends with the object. Steps are separate so each can be checked on its own.
class X11PointerProbe {
public:
    enum class Begin { ready, notConnected, observerUnavailable, pointerUnavailable };
    enum class Post { posted, pointerUnavailable, pointerMoved, notPosted };

    X11PointerProbe(X11EventPoster& poster, X11RawMotionObserver& observer);
    ~X11PointerProbe();
    X11PointerProbe(const X11PointerProbe&) = delete;
    X11PointerProbe& operator=(const X11PointerProbe&) = delete;

    // Every raw motion seen while the probe runs, and whether it was the probe.
    using Observed = std::function<void(const X11RawMotion& motion, bool isProbe)>;

    // Connects the poster if needed (notConnected when it cannot), starts watching raw
    // motion, then reads P from the posting connection.
    Begin begin();
    // P; only after begin() answered `ready`.
    X11Point start() const { return start_; }

    // Catches up with motion that came before (none of it can be the probe), reads the
    // pointer again and, if it is still at P, posts the zero motion and sends it.
    Post post(const Observed& observed = {});

    // Waits for the probe until `timeoutNanoseconds` have passed on `clock` (the deadline
    // saturates), in slices of at most 10 ms. True once it was seen.
    bool await(const ContinuousTimeSource& clock, std::uint64_t timeoutNanoseconds, const Observed& observed = {});
    bool matched() const { return matched_; }

    // The pointer still sits exactly at P.
    bool pointerStillAtStart();

private:
    void handle(const X11RawMotion& motion, const Observed& observed);

    X11EventPoster& poster_;
    X11RawMotionObserver& observer_;
    X11Point start_;
    bool watching_ = false;
    bool posted_ = false;
    bool matched_ = false;
};

}  // namespace veltrin
