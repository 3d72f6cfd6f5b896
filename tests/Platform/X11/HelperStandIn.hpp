#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "LeaseModel/InputControl.hpp"
#include "LeaseModel/LeaseFenceIdentity.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"
#include "Platform/X11/X11HeldInputReleaser.hpp"
#include "Platform/X11/XTestEventPostSink.hpp"

namespace veltrin::testing_x11 {

// The satellite's helper inside a test's own process: the key and button edges that reach it
// are posted on an X server through the helper's own sink (XTest) while a lease is armed,
// beside a ledger of what it holds down, which a close lets go of. It admits an event as the
// helper's lease check does: only under the armed fence (session, epoch and generation), and
// only before the lease's expiry, which closes the lease. Thread-safe.
class HelperStandIn {
public:
    HelperStandIn(std::shared_ptr<const ContinuousTimeSource> clock, std::string displayName);
    bool ready() const;

    // A new lease, or a renewal of the armed one.
    void arm(const LeaseFenceIdentity& fence, ContinuousInstant expiresAt);
    // Posts the key and button edges among `events`; an event another lease's or past the
    // armed lease's expiry posts nothing.
    void post(std::span<const TaggedInputEvent> events);
    // The helper closes its lease: it lets go of all it holds.
    void close();
    // The helper dies at once: its connection goes with whatever it held; the application
    // releases its ledger, and the helper started next sweeps every key and button up.
    void kill();

private:
    bool admitsLocked(const LeaseFenceIdentity& fence);
    void closeLocked();
    void releaseLocked(const InputControl& control);
    std::unique_ptr<XTestEventPostSink> makeSink() const;

    const std::shared_ptr<const ContinuousTimeSource> clock_;
    const std::string displayName_;
    X11HeldInputReleaser releaser_;
    std::mutex mutex_;
    std::unique_ptr<XTestEventPostSink> sink_;
    std::optional<LeaseFenceIdentity> fence_;
    ContinuousInstant expiresAt_{0};
    std::set<InputControl> ledger_;
};

}  // namespace veltrin::testing_x11
