#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "InputInjectionIPC/InjectorIPCResults.hpp"
#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/SessionID.hpp"
#include "VeltrinRuntime/Input/PostedReliableSequence.hpp"

namespace veltrin {

// The injector client's mirror of the helper and of its own queue, copied at one moment.
struct InjectorClientSnapshot {
    bool connected = false;
    // Absent until a status reply was accepted.
    std::optional<SessionID> helperInstanceID;
    std::optional<std::uint16_t> helperProtocolRevision;
    std::optional<InjectorIPCServicePhase> helperServicePhase;
    // As the last accepted status reported it.
    bool helperControllerSessionBound = false;
    // Absent until a bind succeeded.
    std::optional<SessionID> controllerSessionID;
    // Absent unless an arm succeeded and nothing has cleared it since.
    std::optional<LeaseFenceIdentity> installedFence;
    bool cleanupUncertain = false;
    // A close is requested or a transport teardown is under way.
    bool closing = false;
    // Arm and close commands given so far: a change between two snapshots says a lease began or
    // ended in between.
    std::uint64_t leaseCommands = 0;
    // Items and encoded bytes of the queued commands; the command with the helper is not counted.
    std::int64_t pendingItemCount = 0;
    std::int64_t pendingByteCount = 0;
    bool operationInFlight = false;
    MotionWatermark acceptedMotionWatermark = MotionWatermark::virgin;
    std::optional<InputStateVersion> motionInputStateVersion;
    // The last epoch in which the helper accepted a reliable item, and the highest it accepted;
    // refused and failed items leave it as it is.
    std::optional<PostedReliableSequence> lastPostedReliable;
    // The fence of the latest reliable item sent to the helper without an answer saying whether it
    // was posted (one with the helper now included): what was posted in its epoch is not known.
    std::optional<LeaseFenceIdentity> reliableUnanswered;

    std::string_view description() const { return "injectorClientSnapshot"; }

    bool operator==(const InjectorClientSnapshot&) const = default;
};

}  // namespace veltrin
