#pragma once

#include <cstdint>
#include <string_view>

namespace veltrin {

// What began a closing of the injection core.
enum class InjectorCloseReason : std::uint8_t {
    startup,         // start(): the start-up sweep
    recoverySweep,   // beginRecoverySweep()
    requested,       // requestClose()
    leaseExpired,    // the expiry passed, or a dequeued ordinary command no longer matches the lease
    reliableGap,     // a reliable item out of sequence, or the sequence exhausted
    queueOverflow,   // admitted commands do not fit the queue
    invalidEvent,    // a ledger or motion tracker refused input; the watchdog token exhausted
    postFailed,      // the sink failed to post an ordinary command
    shutdown,        // shutdown() from idle or active
};

// The case name.
std::string_view description(InjectorCloseReason reason);

}  // namespace veltrin
