#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PeerLink/FrameConnection.hpp"
#include "PeerLink/GazeReport.hpp"
#include "PeerLink/LinkDefaults.hpp"
#include "PeerLink/LinkTcpAcceptor.hpp"
#include "PeerLink/ListenerStartError.hpp"
#include "PeerLink/SecretBytes.hpp"
#include "PeerLink/SecureChannel.hpp"
#include "PeerLink/ServiceAdvertising.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// The host's end of the version-1 link: a one-to-one gaze-report link over TCP keyed
// by a pre-shared key alone. Each side sends a JSON hello with a random half; both key
// the sealed-record channel from the key and the hash of the two halves and prove the
// key with a fixed finished record; then the satellite sends sealed gaze reports and
// the host sealed path pings. It checks no peer identity, so the application never
// builds it (it lives in its own library, linked by no program).
//
// At most one authenticated connection (the peer) and one connection proving the key
// (the candidate, for at most 2 s); a candidate that proves the key replaces the peer
// (link down, then up). Everything runs on the queue "veltrin.listener"; handlers are
// called there.
class HostLinkListenerV1 : public std::enable_shared_from_this<HostLinkListenerV1> {
public:
    using Clock = std::function<double()>;
    using AdvertiserFactory = std::function<std::unique_ptr<ServiceAdvertising>()>;
    using ReportHandler = std::function<void(const GazeReport&, double arrivalAtMs)>;
    using LinkStateHandler = std::function<void(bool up)>;

    static constexpr std::chrono::nanoseconds candidateTimeout = std::chrono::seconds(2);

    // `clock` stamps arriving reports; `makeAdvertiser` makes the DNS-SD advertiser
    // used when start() is given a service name (none: such a start fails);
    // `keyProofTimeout` is how long a candidate may take to prove the key.
    static std::shared_ptr<HostLinkListenerV1> make(ByteView psk, AdvertiserFactory makeAdvertiser,
                                                Clock clock = transportNowMs,
                                                std::chrono::nanoseconds keyProofTimeout = candidateTimeout);
    ~HostLinkListenerV1();

    HostLinkListenerV1(const HostLinkListenerV1&) = delete;
    HostLinkListenerV1& operator=(const HostLinkListenerV1&) = delete;

    void setOnReport(ReportHandler handler);
    void setOnLinkStateChange(LinkStateHandler handler);

    // Listens on `port` (any port without one) and, with a service name, advertises
    // the listener under it with no TXT record. The bound port, or why it could not
    // listen (a taken port fails at once). Blocks the caller briefly: never call it on
    // the listener's queue or from a handler. Once per object.
    std::expected<std::uint16_t, ListenerStartError> start(std::optional<std::uint16_t> port,
                                                           std::optional<std::string> serviceName);
    // Sends a path ping to the peer, if there is one.
    void sendPing(std::uint64_t id);
    // Closes everything quietly (no link-state change), drops both handlers, then
    // calls the completion on the queue (or at once when the queue is gone).
    void stop(std::function<void()> completion);

private:
    HostLinkListenerV1(ByteView psk, AdvertiserFactory makeAdvertiser, Clock clock, std::chrono::nanoseconds keyProofTimeout);

    void accept(asio::ip::tcp::socket socket);
    void handleFrame(const std::shared_ptr<FrameConnection>& connection, Bytes frame);
    void handleCandidateFrame(Bytes frame);
    void handlePeerFrame(Bytes frame);
    void connectionClosed(const std::shared_ptr<FrameConnection>& connection);
    void closeCandidate();
    void closePeer();

    std::shared_ptr<SerialQueue> queue_;
    SecretBytes psk_;
    Clock clock_;
    AdvertiserFactory makeAdvertiser_;
    std::chrono::nanoseconds keyProofTimeout_;
    ReportHandler onReport_;
    LinkStateHandler onLinkStateChange_;
    bool started_ = false;
    std::shared_ptr<LinkTcpAcceptor> listener_;
    std::shared_ptr<ServiceAdvertising> advertiser_;
    std::shared_ptr<FrameConnection> peer_;
    std::optional<SecureChannel> peerChannel_;
    std::shared_ptr<FrameConnection> candidate_;
    std::optional<SecureChannel> candidateChannel_;
    Bytes candidateHalf_;
    std::uint64_t candidateGeneration_ = 0;
    std::shared_ptr<SerialQueue::Timer> candidateTimer_;
};

}  // namespace veltrin
