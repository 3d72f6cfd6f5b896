#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PeerLink/FrameConnection.hpp"
#include "PeerLink/GazeReport.hpp"
#include "PeerLink/GazeReportStamp.hpp"
#include "PeerLink/LinkDefaults.hpp"
#include "PeerLink/LinkDialTarget.hpp"
#include "PeerLink/SecretBytes.hpp"
#include "PeerLink/SecureChannel.hpp"
#include "Toolkit/Bytes.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// The satellite's end of the version-1 link (see HostLinkListenerV1): dials the host,
// proves the pre-shared key, then sends sealed gaze reports that echo the host's
// latest path ping. One attempt per connect(); it never redials by itself. An attempt
// that has not proved the key within 2 s is closed (link down). Everything runs on the
// queue "veltrin.dialer"; handlers and completions are called there.
class SatelliteLinkDialerV1 : public std::enable_shared_from_this<SatelliteLinkDialerV1> {
public:
    using Clock = std::function<double()>;
    using LinkStateHandler = std::function<void(bool up)>;

    static constexpr std::chrono::nanoseconds attemptTimeout = std::chrono::seconds(2);

    // `clock` is the scale of ageMeasuredAtMs and of ping ages.
    static std::shared_ptr<SatelliteLinkDialerV1> make(ByteView psk, Clock clock = transportNowMs,
                                              std::chrono::nanoseconds keyProofTimeout = attemptTimeout);
    ~SatelliteLinkDialerV1();

    SatelliteLinkDialerV1(const SatelliteLinkDialerV1&) = delete;
    SatelliteLinkDialerV1& operator=(const SatelliteLinkDialerV1&) = delete;

    void setOnLinkStateChange(LinkStateHandler handler);
    // A new attempt to a host name or address; the current connection is closed without
    // a link-down report. Port 0 cannot be dialled: the call does nothing.
    void connect(std::string host, std::uint16_t port);
    // Seals and sends the report once the link is up; dropped otherwise.
    void send(const GazeReport& report, std::optional<double> ageMeasuredAtMs);
    // Like send; the completion runs exactly once, on the queue: whether the report was
    // sealed and handed to the connection, or false when `timeoutMs` passed first.
    // Waits for the queue: never call it on the dialer's queue or from a handler.
    void enqueue(const GazeReport& report, double timeoutMs, std::optional<double> ageMeasuredAtMs,
                 std::function<void(bool)> completion);
    // Ends the attempt quietly (no link-state change), drops the handler, then calls the
    // completion on the queue.
    void disconnect(std::function<void()> completion);

private:
    SatelliteLinkDialerV1(ByteView psk, Clock clock, std::chrono::nanoseconds keyProofTimeout);

    void connectOnQueue(const LinkDialTarget& target);
    void openConnection(const asio::ip::tcp::endpoint& endpoint, std::uint64_t attempt);
    void handleFrame(Bytes frame);
    void attemptClosed();
    void closeConnection();
    void dropConnectionQuietly();
    bool sealAndSend(const GazeReport& report, std::optional<double> ageMeasuredAtMs);

    std::shared_ptr<SerialQueue> queue_;
    SecretBytes psk_;
    Clock clock_;
    std::chrono::nanoseconds keyProofTimeout_;
    LinkStateHandler onLinkStateChange_;
    std::shared_ptr<FrameConnection> peer_;
    std::shared_ptr<LinkHostResolution> resolution_;
    std::optional<SecureChannel> channel_;
    bool authenticated_ = false;
    Bytes myHalf_;
    std::optional<ReceivedPathPing> lastPing_;
    std::uint64_t attemptID_ = 0;
    std::shared_ptr<SerialQueue::Timer> attemptTimer_;
};

}  // namespace veltrin
