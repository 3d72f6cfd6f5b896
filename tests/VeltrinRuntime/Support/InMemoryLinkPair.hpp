#pragma once

// Two link ends joined in memory, for tests that run two runtimes against each other: the
// host's end (ReportListening) and the satellite's (ReportDialing). What one end sends the
// other's handlers receive at once, on the sending thread, stamped with the pair's clock;
// the test brings the authenticated link up and down and sets the motion lane's status.
// Handlers and completions never run under the pair's lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "LeaseModel/SessionID.hpp"
#include "PeerLink/LinkCapabilities.hpp"
#include "PeerLink/LinkSessionContext.hpp"
#include "PeerLink/PeerID.hpp"
#include "PeerLink/ReportDialing.hpp"
#include "PeerLink/ReportListening.hpp"

namespace veltrin::test_support {

class InMemoryLinkPair;

namespace in_memory_link {

// What both ends share: the link's state and every handler, under one mutex.
struct Wire {
    std::mutex mutex;
    std::function<double()> clock;
    bool up = false;
    bool listening = false;
    std::optional<SessionID> session;
    std::optional<LeaseFenceIdentity> fence;  // the motion fence the host installed
    // Index 0: host, 1: satellite.
    struct End {
        std::function<void(const GazeReport&, double)> onReport;
        LinkStateChangeHandler onLinkState;
        SessionContextHandler onSessionContext;
        ControlMessageHandler onControl;
        ReliableInputControlHandler onReliableInput;
        ReliableInputPathClosedHandler onPathClosed;
        MotionLaneStatusHandler onMotionLaneStatus;
        MotionSnapshotHandler onMotionSnapshot;
        std::function<void(const TransportConnectivityEvent&)> onConnectivity;
    } ends[2];
    std::vector<std::string> dialled;  // what the satellite dialled, in order
    std::size_t stops = 0;

    template <typename Read>
    auto read(Read reading) {
        std::lock_guard lock(mutex);
        return reading();
    }

    // Delivers to the other end of `from` when the link is up; false when it is down.
    template <typename Handler, typename... Args>
    bool deliver(int from, Handler Wire::End::*handler, const Args&... args) {
        Handler target;
        double now = 0;
        {
            std::lock_guard lock(mutex);
            if (!up) return false;
            target = ends[1 - from].*handler;
            now = clock ? clock() : 0;
        }
        if constexpr (sizeof...(Args) > 0 && std::is_invocable_v<Handler, const Args&..., double>) {
            if (target) target(args..., now);
        } else {
            if (target) target(args...);
        }
        return true;
    }
};

inline void complete(const std::function<void(bool)>& completion, bool value) {
    if (completion) completion(value);
}

}  // namespace in_memory_link

class InMemoryReportListener final : public ReportListening {
public:
    explicit InMemoryReportListener(std::shared_ptr<in_memory_link::Wire> wire) : wire_(std::move(wire)) {}

    void setOnReport(std::function<void(const GazeReport&, double)> handler) override { set(&End::onReport, std::move(handler)); }
    void setOnLinkStateChange(LinkStateChangeHandler handler) override { set(&End::onLinkState, std::move(handler)); }
    void setOnSessionContext(SessionContextHandler handler) override { set(&End::onSessionContext, std::move(handler)); }
    void setOnControlMessage(ControlMessageHandler handler) override { set(&End::onControl, std::move(handler)); }
    void setOnReliableInputControl(ReliableInputControlHandler handler) override {
        set(&End::onReliableInput, std::move(handler));
    }
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler handler) override {
        set(&End::onPathClosed, std::move(handler));
    }
    void setOnMotionLaneStatus(MotionLaneStatusHandler handler) override { set(&End::onMotionLaneStatus, std::move(handler)); }
    void setOnMotionSnapshot(MotionSnapshotHandler handler) override { set(&End::onMotionSnapshot, std::move(handler)); }

    std::expected<std::uint16_t, ListenerStartError> start(std::optional<std::uint16_t> port,
                                                           std::optional<std::string>) override {
        std::lock_guard lock(wire_->mutex);
        wire_->listening = true;
        return port.value_or(48620);
    }
    void sendPing(std::uint64_t) override {}
    void sendControl(const ControlMessage& message, std::function<void(bool)> completion) override {
        in_memory_link::complete(completion, wire_->deliver(0, &End::onControl, message));
    }
    void sendReliableInput(const ReliableInputControl& item, std::function<void(bool)> completion) override {
        in_memory_link::complete(completion, wire_->deliver(0, &End::onReliableInput, item));
    }
    void setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>& fence,
                                 std::function<void(bool)> completion) override {
        bool taken = false;
        {
            std::lock_guard lock(wire_->mutex);
            taken = wire_->up;
            if (taken) wire_->fence = fence;
        }
        in_memory_link::complete(completion, taken);
    }
    void sendMotionSnapshot(const MotionSnapshot& snapshot, std::function<void(bool)> completion) override {
        // Received snapshots expire with the lane's usual 200 ms, on the continuous clock's zero.
        const ReceivedMotionSnapshot received{snapshot, ContinuousInstant{200'000'000}};
        in_memory_link::complete(completion, wire_->deliver(0, &End::onMotionSnapshot, received));
    }
    void stop(std::function<void()> completion) override {
        {
            std::lock_guard lock(wire_->mutex);
            wire_->listening = false;
            ++wire_->stops;
        }
        if (completion) completion();
    }

private:
    using End = in_memory_link::Wire::End;
    template <typename Handler>
    void set(Handler End::*slot, Handler handler) {
        std::lock_guard lock(wire_->mutex);
        wire_->ends[0].*slot = std::move(handler);
    }
    std::shared_ptr<in_memory_link::Wire> wire_;
};

class InMemoryReportDialer final : public ReportDialing {
public:
    explicit InMemoryReportDialer(std::shared_ptr<in_memory_link::Wire> wire) : wire_(std::move(wire)) {}

    void setOnLinkStateChange(LinkStateChangeHandler handler) override { set(&End::onLinkState, std::move(handler)); }
    void setOnSessionContext(SessionContextHandler handler) override { set(&End::onSessionContext, std::move(handler)); }
    void setOnControlMessage(ControlMessageHandler handler) override { set(&End::onControl, std::move(handler)); }
    void setOnReliableInputControl(ReliableInputControlHandler handler) override {
        set(&End::onReliableInput, std::move(handler));
    }
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler handler) override {
        set(&End::onPathClosed, std::move(handler));
    }
    void setOnMotionLaneStatus(MotionLaneStatusHandler handler) override { set(&End::onMotionLaneStatus, std::move(handler)); }
    void setOnMotionSnapshot(MotionSnapshotHandler handler) override { set(&End::onMotionSnapshot, std::move(handler)); }
    void setOnConnectivityEvent(std::function<void(const TransportConnectivityEvent&)> handler) override {
        set(&End::onConnectivity, std::move(handler));
    }
    void connect(const ServiceEndpoint& endpoint) override { dialled(endpoint.name); }
    void connect(const std::string& host, std::uint16_t port) override { dialled(host + ":" + std::to_string(port)); }
    void send(const GazeReport& report, std::optional<double>) override { wire_->deliver(1, &End::onReport, report); }
    void enqueue(const GazeReport& report, double, std::optional<double>, std::function<void(bool)> completion) override {
        in_memory_link::complete(completion, wire_->deliver(1, &End::onReport, report));
    }
    void sendControl(const ControlMessage& message, std::function<void(bool)> completion) override {
        in_memory_link::complete(completion, wire_->deliver(1, &End::onControl, message));
    }
    void sendReliableInput(const ReliableInputControl& item, std::function<void(bool)> completion) override {
        in_memory_link::complete(completion, wire_->deliver(1, &End::onReliableInput, item));
    }
    void setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>&, std::function<void(bool)> completion) override {
        in_memory_link::complete(completion, wire_->read([&] { return wire_->up; }));
    }
    void sendMotionSnapshot(const MotionSnapshot&, std::function<void(bool)> completion) override {
        // The satellite never sends motion.
        in_memory_link::complete(completion, false);
    }
    void disconnect(std::function<void()> completion) override {
        {
            std::lock_guard lock(wire_->mutex);
            ++wire_->stops;
        }
        if (completion) completion();
    }

private:
    using End = in_memory_link::Wire::End;
    template <typename Handler>
    void set(Handler End::*slot, Handler handler) {
        std::lock_guard lock(wire_->mutex);
        wire_->ends[1].*slot = std::move(handler);
    }
    void dialled(std::string target) {
        std::function<void(const TransportConnectivityEvent&)> report;
        {
            std::lock_guard lock(wire_->mutex);
            wire_->dialled.push_back(std::move(target));
            report = wire_->ends[1].onConnectivity;
        }
        if (report) report(TransportConnectivityEvent::connecting());
    }
    std::shared_ptr<in_memory_link::Wire> wire_;
};

class InMemoryLinkPair {
public:
    InMemoryLinkPair(PeerID hostPeerID, PeerID satellitePeerID, std::function<double()> clock = {})
        : wire_(std::make_shared<in_memory_link::Wire>()),
          listener_(std::make_shared<InMemoryReportListener>(wire_)),
          dialer_(std::make_shared<InMemoryReportDialer>(wire_)),
          hostPeerID_(std::move(hostPeerID)),
          satellitePeerID_(std::move(satellitePeerID)) {
        wire_->clock = std::move(clock);
    }

    std::shared_ptr<InMemoryReportListener> listener() const { return listener_; }
    std::shared_ptr<InMemoryReportDialer> dialer() const { return dialer_; }

    // Authenticates a connection: the dialer reports it ready, then both ends report the
    // link up and their session context. The session's identifier is `sessionByte` × 32.
    void bringUp(std::uint8_t sessionByte,
                 LinkCapabilities capabilities = LinkCapabilities::measuringLink | LinkCapabilities::inputV1) {
        const SessionID session = *SessionID::make(Bytes(SessionID::byteCount, sessionByte));
        in_memory_link::Wire::End host, satellite;
        {
            std::lock_guard lock(wire_->mutex);
            wire_->up = true;
            wire_->session = session;
            host = wire_->ends[0];
            satellite = wire_->ends[1];
        }
        if (satellite.onConnectivity) satellite.onConnectivity(TransportConnectivityEvent::ready());
        if (host.onLinkState) host.onLinkState(true);
        if (satellite.onLinkState) satellite.onLinkState(true);
        if (host.onSessionContext) {
            host.onSessionContext(*LinkSessionContext::make(session, PeerRole::host, satellitePeerID_, capabilities));
        }
        if (satellite.onSessionContext) {
            satellite.onSessionContext(*LinkSessionContext::make(session, PeerRole::satellite, hostPeerID_, capabilities));
        }
    }

    // The connection ends: both reliable input paths close, both ends report the link down.
    void bringDown() {
        in_memory_link::Wire::End host, satellite;
        std::optional<SessionID> session;
        {
            std::lock_guard lock(wire_->mutex);
            if (!wire_->up) return;
            wire_->up = false;
            wire_->fence.reset();
            session = std::exchange(wire_->session, std::nullopt);
            host = wire_->ends[0];
            satellite = wire_->ends[1];
        }
        if (host.onPathClosed) host.onPathClosed(*session);
        if (satellite.onPathClosed) satellite.onPathClosed(*session);
        if (host.onLinkState) host.onLinkState(false);
        if (satellite.onLinkState) satellite.onLinkState(false);
    }

    // Both ends report this motion lane status for the current session.
    void setMotionLane(bool active) {
        in_memory_link::Wire::End host, satellite;
        std::optional<SessionID> session;
        double now = 0;
        {
            std::lock_guard lock(wire_->mutex);
            session = wire_->session;
            host = wire_->ends[0];
            satellite = wire_->ends[1];
            now = wire_->clock ? wire_->clock() : 0;
        }
        if (!session) return;
        const MotionLaneStatus status{*session, active, std::nullopt};
        if (host.onMotionLaneStatus) host.onMotionLaneStatus(status, now);
        if (satellite.onMotionLaneStatus) satellite.onMotionLaneStatus(status, now);
    }

    bool isUp() const { return wire_->read([&] { return wire_->up; }); }
    bool isListening() const { return wire_->read([&] { return wire_->listening; }); }
    std::vector<std::string> dialled() const { return wire_->read([&] { return wire_->dialled; }); }
    std::size_t stops() const { return wire_->read([&] { return wire_->stops; }); }
    std::optional<LeaseFenceIdentity> motionFence() const { return wire_->read([&] { return wire_->fence; }); }

private:
    std::shared_ptr<in_memory_link::Wire> wire_;
    std::shared_ptr<InMemoryReportListener> listener_;
    std::shared_ptr<InMemoryReportDialer> dialer_;
    PeerID hostPeerID_;
    PeerID satellitePeerID_;
};

}  // namespace veltrin::test_support
