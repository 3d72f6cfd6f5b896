#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/X11/X11Connection.hpp"
#include "Platform/X11/X11ConnectionOpener.hpp"
#include "VeltrinRuntime/KeyboardGrabProbe.hpp"

namespace veltrin {

// Asks on a connection of its own for the keyboard grab: the server refuses it while another
// client holds it. A grab it gets is let go at once. A device grab on a physical keyboard (the
// event tap's) does not hold the core keyboard. The connection starts opening when the probe is
// made, on a thread of its own, and is kept; like every connection of ours it is impervious to
// another client's server grab, and each question waits at most X11ConnectionOpener's bound for
// a connection and X11Connection's for the answer.
class X11KeyboardGrabProbe final : public KeyboardGrabProbe {
public:
    explicit X11KeyboardGrabProbe(std::string displayName = {});
    std::optional<bool> anotherClientHoldsKeyboard() override;

private:
    std::mutex lock_;
    X11ConnectionOpener opener_;
    std::unique_ptr<X11Connection> connection_;  // guarded by lock_
};

}  // namespace veltrin
