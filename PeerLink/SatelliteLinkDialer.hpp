#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeerLink/GazeReportStamp.hpp"
#include "PeerLink/HandshakeAttemptConfiguration.hpp"
#include "PeerLink/LinkCapabilities.hpp"
#include "PeerLink/LinkDialTarget.hpp"
#include "PeerLink/LinkEndpointSubmissions.hpp"
#include "PeerLink/PeerID.hpp"
#include "PeerLink/ReportDialing.hpp"
#include "PeerLink/TransportConnectivity.hpp"
#include "PeerLink/V2Handshaker.hpp"
#include "Toolkit/HostClock.hpp"
#include "Toolkit/RateLimitedLog.hpp"
#include "Toolkit/SerialQueue.hpp"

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
class SatelliteLinkDialer final : public ReportDialing, public std::enable_shared_from_this<SatelliteLinkDialer> {
public:
    using Clock = std::function<double()>;

    static constexpr std::chrono::nanoseconds attemptTimeout = std::chrono::seconds(2);

    // `clock`: milliseconds on the host-time clock, given to each session driver; it is
    // also the scale of ageMeasuredAtMs and of ping ages. `attemptDuration` is the
    // attempt's deadline (tests shorten it).
    static std::shared_ptr<SatelliteLinkDialer> make(PeerID localPeerID,
                                                HandshakeAttemptConfigurationProvider attemptConfigurationProvider,
                                                Clock clock = hostTimeMilliseconds,
                                                LinkCapabilities localCapabilities = LinkCapabilities::supportedMask,
                                                std::chrono::nanoseconds attemptDuration = attemptTimeout);
    // With one fixed configuration for every attempt.
    static std::shared_ptr<SatelliteLinkDialer> make(PeerID localPeerID, std::vector<CredentialOffer> offers,
                                                std::optional<PeerID> expectedPeerID,
                                                std::shared_ptr<HandshakeCredentialProvider> provider,
                                                std::shared_ptr<PeerCommitStore> commitStore,
                                                Clock clock = hostTimeMilliseconds,
                                                LinkCapabilities localCapabilities = LinkCapabilities::supportedMask,
                                                std::vector<HelloProofKey> helloKeys = {});
    ~SatelliteLinkDialer() override;

    SatelliteLinkDialer(const SatelliteLinkDialer&) = delete;
    SatelliteLinkDialer& operator=(const SatelliteLinkDialer&) = delete;

    void setOnLinkStateChange(LinkStateChangeHandler handler) override;
    void setOnSessionContext(SessionContextHandler handler) override;
    void setOnControlMessage(ControlMessageHandler handler) override;
    void setOnReliableInputControl(ReliableInputControlHandler handler) override;
    void setOnReliableInputPathClosed(ReliableInputPathClosedHandler handler) override;
    void setOnMotionLaneStatus(MotionLaneStatusHandler handler) override;
    void setOnMotionSnapshot(MotionSnapshotHandler handler) override;
    // Given to each session's motion lane made after it.
    void setMotionLaneThreadHook(std::function<void()> hook) override;
    void setOnPeerVersionMismatch(PeerVersionMismatchHandler handler) override;
    void setOnHostSilentAfterHello(HostSilentAfterHelloHandler handler) override;
    // Where the diagnostic lines go (the program's standard error unless a test says).
    void setLog(std::shared_ptr<RateLimitedLog> log);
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

    SatelliteLinkDialer(PeerID localPeerID, HandshakeAttemptConfigurationProvider provider, Clock clock,
                   LinkCapabilities localCapabilities, std::chrono::nanoseconds attemptDuration);

    template <typename Handler>
    void replaceHandler(Handler SatelliteLinkDialer::*field, Handler handler);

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
    std::function<void()> motionLaneThreadHook_;
    PeerVersionMismatchHandler onPeerVersionMismatch_;
    HostSilentAfterHelloHandler onHostSilentAfterHello_;
    std::shared_ptr<RateLimitedLog> log_ = RateLimitedLog::sharedStandardError();

    std::shared_ptr<V2Handshaker> handshaker_;
    std::optional<PendingConnection> pendingConnection_;
    std::uint64_t attemptID_ = 0;
    std::optional<ReceivedPathPing> lastPing_;
    TransportConnectivityCore connectivityCore_;
    std::shared_ptr<SerialQueue::Timer> attemptTimer_;
    // Whether the current attempt's connection reached the host, and how many attempts that
    // reached it in a row it closed without a frame.
    bool attemptReachedHost_ = false;
    int silentHostsInARow_ = 0;
    std::shared_ptr<LinkEndpointSubmissions> submissions_;
};

}  // namespace veltrin
