#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "LeaseModel/InputEvent.hpp"
#include "Platform/X11/X11EventPoster.hpp"
#include "Platform/X11/X11InputMapping.hpp"
#include "Platform/X11/X11RawMotionObserver.hpp"
#include "VeltrinInputInjector/InjectorEventSink.hpp"

namespace veltrin {

// The injection core's event sink on X: the one place where the helper turns queued
// input into system input. Every post goes out through XTest on a display connection of
// the sink's own (X11EventPoster); the last command of every cleanup, the probe, is
// watched for through XInput2 raw motion on a second connection (X11PointerProbe).
//
// "May post events" means the posting connection stands and the server offers XTEST; it
// is checked before every post, and a post counts as posted once its requests were sent
// on a connection that still stands with no error back from the server.
//
// How commands map (XTest carries no per-event flags, click state, scroll phase,
// momentum or pixel deltas):
// - keys go by position (x11_input_mapping::keyCode); the modifier state follows the keys
//   held, the events' flags are not used. A code with no key on this server (no X
//   keycode, or one outside the server's range) sends nothing and counts as posted on
//   both edges: nothing can be pressed or held there. An autorepeat key-down is counted as posted without posting it: the server repeats a
//   held XTest key by itself.
// - buttons: x11_input_mapping::button; the click count is left to the server.
// - pointer motion: an absolute move to the pointer's position plus (dx, dy), kept on
//   the root window (x right, y down, as the captured deltas). Drags need no event type
//   of their own: the server knows which buttons are held.
// - scrolls become wheel steps (X11ScrollAccumulator, buttons 4-7); integer deltas beyond
//   32 bits fail; a scroll cancel drops the carried fraction and posts nothing.
// - the cleanup probe carries no nonce (X events have no field for one).
//
// Only perform() is public; it is called on the helper's service queue under the core's
// lock, and a cleanup probe blocks it for at most 150 ms plus one 10 ms wait slice.
class XTestEventPostSink final : public InjectorEventSink {
public:
    static constexpr std::uint64_t cleanupProbeTimeoutNanoseconds = 150'000'000;

    // `displayName` empty: the DISPLAY environment variable.
    explicit XTestEventPostSink(std::shared_ptr<const ContinuousTimeSource> clock, std::string displayName = {});

    // Opens both display connections now, so that no post or probe has to wait for one to
    // open; false when one could not be opened (it is tried again when needed). Before the
    // sink is first used.
    bool connect();

    InjectorSinkResult perform(const InjectorSinkEffect& effect) override;

private:
    InjectorSinkResult postCommand(const InjectorPostCommand& command);
    InjectorSinkResult postInput(const InputEvent& event);
    InjectorSinkResult postKey(InputKeyCode code, bool down);
    InjectorSinkResult postButton(MouseButtonNumber button, bool down);
    InjectorSinkResult postScroll(const X11ScrollAmount& amount);
    InjectorSinkResult postMotion(const InjectorMotionPost& post);
    InjectorSinkResult postCleanup(const InjectorCleanupPost& action);
    InjectorSinkResult runCleanupProbe(std::uint64_t nonce);
    // Sends what was queued and checks the connection afterwards (the second access check).
    InjectorSinkResult sent();

    std::shared_ptr<const ContinuousTimeSource> clock_;
    X11EventPoster poster_;
    X11RawMotionObserver observer_;
    X11ScrollAccumulator scroll_;
};

}  // namespace veltrin
