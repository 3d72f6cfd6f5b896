#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/X11/X11RawMotionObserver.hpp"
#include "VeltrinInputInjector/InjectionSelfTestTypes.hpp"

namespace veltrin {

// What the self-test's probe saw: every pointer motion of the probe window (at most 65
// kept; 65 means more than the 64 allowed) and whether the probe was among them. Shared
// between the prober and the event handler; every field under one lock.
//
// X motion carries no marker and raw motion no position: the motion recognised as the
// probe (X11PointerProbe) is recorded with the probe's nonce at the probe's position,
// any other motion as mouse-moved without nonce or position.
class X11ProbeObserver {
public:
    static constexpr std::size_t maximumObservations = 64;
    static constexpr std::size_t storedLimit = maximumObservations + 1;

    void setProbe(const InjectionSelfTestProbe& probe);

    // One event: stored while fewer than 65 are; matched when it is the stored probe's
    // (mouse-moved, the probe's nonce, exactly the probe's position).
    void observe(const InjectionObservedEvent& event);
    // One X raw motion, and whether X11PointerProbe recognised it as the probe.
    void observe(const X11RawMotion& motion, bool isProbe);

    bool matched() const;
    std::vector<InjectionObservedEvent> observations() const;

private:
    mutable std::mutex lock_;
    std::optional<InjectionSelfTestProbe> probe_;
    std::vector<InjectionObservedEvent> storedObservations_;
    bool matched_ = false;
};

}  // namespace veltrin
