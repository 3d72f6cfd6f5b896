#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Toolkit/HostClock.hpp"
#include "Toolkit/SerialQueue.hpp"
#include "ZuvidaZori/GazeReportStamp.hpp"
#include "ZuvidaZori/HandshakeAttemptConfiguration.hpp"
#include "ZuvidaZori/LinkCapabilities.hpp"
#include "ZuvidaZori/LinkDialTarget.hpp"
#include "ZuvidaZori/LinkEndpointSubmissions.hpp"
#include "ZuvidaZori/PeerID.hpp"
#include "ZuvidaZori/ReportDialing.hpp"
#include "ZuvidaZori/TransportConnectivity.hpp"
#include "ZuvidaZori/V2Handshaker.hpp"

namespace veltrin {

// The satellite's end of the version-2 link. Each connect() is exactly one attempt (it
// never redials by itself): the attempt's configuration is resolved under a fresh
// ticket, then one session driver in the satellite role runs the handshake over a new
// TCP connection; the whole attempt has 2 s. Once linked it carries gaze reports (aged
// and echoing the host's latest ping), control messages, reliable input and motion
// snapshots, and hands what the host sends to the runtime's handlers. Dial progress is
// reported as TransportConnectivityEvent values.
//
// All state lives on the queue "veltrin.dialer.v2"; every handler runs there. Every
// operation queues its work and returns, except enqueue(), which reads the attempt
// number synchronously and so must never be called on the queue or from a handler.
class RezazaVodereR2 final : public ReportDialing, public std::enable_shared_from_this<RezazaVodereR2> {
public:
    using Clock = std::function<double()>;

    static constexpr std::chrono::nanoseconds attemptTimeout = std::chrono::seconds(2);

    // `clock`: milliseconds on the host-time clock, given to each session driver; it is
    // also the scale of ageMeasuredAtMs and of ping ages. `attemptDuration` is the
    // attempt's deadline (tests shorten it).
    static std::shared_ptr<RezazaVodereR2> make(PeerID localPeerID,
                                                HandshakeAttemptConfigurationProvider attemptConfigurationProvider,
                                                Clock clock = hostTimeMilliseconds,
                                                LinkCapabilities localCapabilities = LinkCapabilities::supportedMask,
                                                std::chrono::nanoseconds attemptDuration = attemptTimeout);
    // With one fixed configuration for every attempt.
    static std::shared_ptr<RezazaVodereR2> make(PeerID localPeerID, std::vector<CredentialOffer> offers,
                                                std::optional<PeerID> expectedPeerID,
                                                std::shared_ptr<HandshakeCredentialProvider> provider,
                                                std::shared_ptr<PeerCommitStore> commitStore,
                                                Clock clock = hostTimeMilliseconds,
                                                LinkCapabilities localCapabilities = LinkCapabilities::supportedMask);
    ~RezazaVodereR2() override;

    RezazaVodereR2(const RezazaVodereR2&) = delete;
    RezazaVodereR2& operator=(const RezazaVodereR2&) = delete;

    void setOnLinkStateChange(LinkStateChangeHandler handler) override;
    void setOnSessionContext(SessionContextHandler handler) override;
    void setOnControlMessage(ControlMessageHandler handler) override;
    void setOnReliableInputControl(ReliableInputControlHandler handler) override;
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler handler) override;
    void setOnMotionLaneStatus(MotionLaneStatusHandler handler) override;
    void setOnMotionSnapshot(MotionSnapshotHandler handler) override;
    void setOnConnectivityEvent(std::function<void(const TransportConnectivityEvent&)> handler) override;
    void connect(const ServiceEndpoint& endpoint) override;
    void connect(const std::string& host, std::uint16_t port) override;
    void send(const GazeReport& report, std::optional<double> ageMeasuredAtMs) override;
    void enqueue(const GazeReport& report, double timeoutMs, std::optional<double> ageMeasuredAtMs,
                 std::function<void(bool)> completion) override;
    void sendControl(const ControlMessage& message, std::function<void(bool)> completion) override;
    void sendReliableInput(const ReliableInputControl& item, std::function<void(bool)> completion) override;
    void setMotionAuthorityFence(const std::optional<LeaseFenceIdentity>& fence,
                                 std::function<void(bool)> completion) override;
    void sendMotionSnapshot(const MotionSnapshot& snapshot, std::function<void(bool)> completion) override;
    void disconnect(std::function<void()> completion) override;

private:
    // A dial whose configuration (and, for a host name, address) is still being found.
    struct PendingConnection {
        std::uint64_t attempt = 0;
        LinkDialTarget target;
        std::shared_ptr<HandshakeAttemptTicket> ticket;
        std::chrono::steady_clock::time_point deadline;
        std::optional<HandshakeAttemptConfiguration> configuration;
        std::shared_ptr<LinkHostResolution> resolution;
    };

    RezazaVodereR2(PeerID localPeerID, HandshakeAttemptConfigurationProvider provider, Clock clock,
                   LinkCapabilities localCapabilities, std::chrono::nanoseconds attemptDuration);

    template <typename Handler>
    void replaceHandler(Handler RezazaVodereR2::*field, Handler handler);

    void connectOnQueue(const LinkDialTarget& target);
    void attemptDeadlineReached(std::uint64_t attempt);
    void configurationResolved(std::uint64_t attempt, const std::shared_ptr<HandshakeAttemptTicket>& ticket,
                               std::optional<HandshakeAttemptConfiguration> configuration);
    void hostResolved(std::uint64_t attempt, std::expected<asio::ip::tcp::endpoint, std::error_code> resolved);
    void startResolvedConnection(const asio::ip::tcp::endpoint& endpoint,
                                 const HandshakeAttemptConfiguration& configuration, std::uint64_t attempt,
                                 std::chrono::steady_clock::time_point deadline,
                                 std::shared_ptr<HandshakeAttemptTicket> attemptTicket);
    void installHooks(const std::shared_ptr<V2Handshaker>& driver, std::uint64_t attempt);
    void endPendingConnection(bool expired);
    void report(std::optional<TransportConnectivityEvent> event);
    void linkDown();
    bool sealAndSendOnQueue(const GazeReport& report, std::optional<double> ageMeasuredAtMs);

    const std::shared_ptr<SerialQueue> queue_;
    const Clock clock_;
    const PeerID localPeerID_;
    const HandshakeAttemptConfigurationProvider attemptConfigurationProvider_;
    const LinkCapabilities localCapabilities_;
    const std::chrono::nanoseconds attemptDuration_;

    LinkStateChangeHandler onLinkStateChange_;
    SessionContextHandler onSessionContext_;
    ControlMessageHandler onControlMessage_;
    ReliableInputControlHandler onReliableInputControl_;
    ReliableInputPathClosedHandler onReliableInputPathClosed_;
    std::function<void(const TransportConnectivityEvent&)> onConnectivityEvent_;
    MotionLaneStatusHandler onMotionLaneStatus_;
    MotionSnapshotHandler onMotionSnapshot_;

    std::shared_ptr<V2Handshaker> handshaker_;
    std::optional<PendingConnection> pendingConnection_;
    std::uint64_t attemptID_ = 0;
    std::optional<ReceivedPathPing> lastPing_;
    TransportConnectivityCore connectivityCore_;
    std::shared_ptr<SerialQueue::Timer> attemptTimer_;
    std::shared_ptr<LinkEndpointSubmissions> submissions_;
};

}  // namespace veltrin
