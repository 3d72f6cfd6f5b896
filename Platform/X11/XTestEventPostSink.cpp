#include "Platform/X11/XTestEventPostSink.hpp"

#include <algorithm>
#include <type_traits>

#include "Platform/X11/X11PointerProbe.hpp"

namespace veltrin {

XTestEventPostSink::XTestEventPostSink(std::shared_ptr<const ContinuousTimeSource> clock, std::string displayName)
    : clock_(std::move(clock)), poster_(displayName), observer_(displayName) {}

bool XTestEventPostSink::connect() {
    const bool posting = poster_.ensureConnected();
    return observer_.ensureConnected() && posting;
}

InjectorSinkResult XTestEventPostSink::perform(const InjectorSinkEffect& effect) {
    if (const auto* post = std::get_if<InjectorSinkEffect::Post>(&effect.value)) return postCommand(post->command);
    return InjectorSinkResult::posted;  // notifications: nothing to do
}

InjectorSinkResult XTestEventPostSink::postCommand(const InjectorPostCommand& command) {
    if (!poster_.ensureConnected()) return InjectorSinkResult::failed;
    return std::visit(
        [&](const auto& c) -> InjectorSinkResult {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, InjectorPostCommand::OrdinaryInput>) {
                return postInput(c.event.event);
            } else if constexpr (std::is_same_v<C, InjectorPostCommand::OrdinaryMotion>) {
                return postMotion(c.post);
            } else if constexpr (std::is_same_v<C, InjectorPostCommand::Cleanup>) {
                return postCleanup(c.action);
            } else {
                return InjectorSinkResult::failed;  // the self-test posts its probe itself
            }
        },
        command.value);
}

InjectorSinkResult XTestEventPostSink::sent() {
    return poster_.flush() ? InjectorSinkResult::posted : InjectorSinkResult::failed;
}

InjectorSinkResult XTestEventPostSink::postKey(InputKeyCode code, bool down) {
    // A code without a key on this server (none in the table, or beyond the server's
    // keycodes, as Fn) can be neither pressed nor held: both edges count as posted and
    // nothing is sent, so such a key never ends a lease.
    const auto keyCode = x11_input_mapping::keyCode(code);
    if (!keyCode || !poster_.hasKey(*keyCode)) return InjectorSinkResult::posted;
    if (!poster_.key(*keyCode, down)) return InjectorSinkResult::failed;
    return sent();
}

InjectorSinkResult XTestEventPostSink::postButton(MouseButtonNumber button, bool down) {
    if (!poster_.button(x11_input_mapping::button(button), down)) return InjectorSinkResult::failed;
    return sent();
}

InjectorSinkResult XTestEventPostSink::postScroll(const X11ScrollAmount& amount) {
    const auto steps = scroll_.steps(amount);
    if (!steps) return InjectorSinkResult::failed;
    auto click = [&](unsigned button, int count) {
        for (int i = 0; i < count; ++i) {
            if (!poster_.button(button, true) || !poster_.button(button, false)) return false;
        }
        return true;
    };
    const bool queued = click(x11_input_mapping::wheelUp, std::max(steps->vertical, 0)) &&
                        click(x11_input_mapping::wheelDown, std::max(-steps->vertical, 0)) &&
                        click(x11_input_mapping::wheelLeft, std::max(steps->horizontal, 0)) &&
                        click(x11_input_mapping::wheelRight, std::max(-steps->horizontal, 0));
    if (!queued) return InjectorSinkResult::failed;
    return sent();
}

InjectorSinkResult XTestEventPostSink::postInput(const InputEvent& event) {
    return std::visit(
        [&](const auto& e) -> InjectorSinkResult {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, InputEvent::KeyDown>) {
                if (e.payload.isAutorepeat) return InjectorSinkResult::posted;
                return postKey(e.payload.keyCode, true);
            } else if constexpr (std::is_same_v<E, InputEvent::KeyUp>) {
                return postKey(e.payload.keyCode, false);
            } else if constexpr (std::is_same_v<E, InputEvent::FlagsChanged>) {
                return postKey(e.payload.keyCode, e.payload.isDown);
            } else if constexpr (std::is_same_v<E, InputEvent::MouseButtonDown>) {
                return postButton(e.payload.button(), true);
            } else if constexpr (std::is_same_v<E, InputEvent::MouseButtonUp>) {
                return postButton(e.payload.button(), false);
            } else if constexpr (std::is_same_v<E, InputEvent::ScrollBoundary>) {
                return postScroll(X11ScrollAmount::of(e.payload));
            } else {
                return InjectorSinkResult::failed;  // motion goes out only as motion posts
            }
        },
        event.value);
}

InjectorSinkResult XTestEventPostSink::postMotion(const InjectorMotionPost& post) {
    const auto& pointer = post.pointer;
    // Relative, so nothing is asked of the server first: it keeps the pointer on its screens.
    if (pointer.dx() != 0 || pointer.dy() != 0) {
        if (!poster_.moveBy(pointer.dx(), pointer.dy()) || sent() != InjectorSinkResult::posted) {
            return InjectorSinkResult::failed;
        }
    }
    if (post.scroll && !post.scroll->isZero()) return postScroll(X11ScrollAmount::of(*post.scroll));
    return InjectorSinkResult::posted;
}

InjectorSinkResult XTestEventPostSink::postCleanup(const InjectorCleanupPost& action) {
    return std::visit(
        [&](const auto& a) -> InjectorSinkResult {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, InjectorCleanupPost::KeyUp>) {
                return postKey(a.keyCode, false);
            } else if constexpr (std::is_same_v<A, InjectorCleanupPost::ButtonUp>) {
                return postButton(a.button, false);
            } else if constexpr (std::is_same_v<A, InjectorCleanupPost::ScrollCancel>) {
                // A wheel has no gesture to end; only the carried fraction goes.
                scroll_.reset();
                return InjectorSinkResult::posted;
            } else {
                return runCleanupProbe(a.nonce);
            }
        },
        action.value);
}

InjectorSinkResult XTestEventPostSink::runCleanupProbe(std::uint64_t nonce) {
    if (nonce == 0) return InjectorSinkResult::failed;
    X11PointerProbe probe(poster_, observer_);
    if (probe.begin() != X11PointerProbe::Begin::ready) return InjectorSinkResult::failed;
    if (probe.post() != X11PointerProbe::Post::posted || !poster_.isConnected()) return InjectorSinkResult::failed;
    const bool seen = probe.await(*clock_, cleanupProbeTimeoutNanoseconds);
    return seen && probe.pointerStillAtStart() ? InjectorSinkResult::probeObserved : InjectorSinkResult::failed;
}

}  // namespace veltrin
