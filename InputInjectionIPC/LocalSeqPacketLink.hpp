#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Toolkit/Bytes.hpp"

namespace veltrin {

// The credentials the kernel recorded for the other end of a local socket when it connected.
struct LocalPeerCredentials {
    pid_t pid;
    uid_t uid;
    gid_t gid;
};

// One connected SOCK_SEQPACKET socket with a reader thread of its own. Messages keep their
// boundaries; a message longer than `maximumMessageBytes` ends the link. Thread-safe.
class LocalSeqPacketLink : public std::enable_shared_from_this<LocalSeqPacketLink> {
public:
    // Takes ownership of a connected socket.
    static std::shared_ptr<LocalSeqPacketLink> adopt(int fd, std::size_t maximumMessageBytes);
    ~LocalSeqPacketLink();
    LocalSeqPacketLink(const LocalSeqPacketLink&) = delete;
    LocalSeqPacketLink& operator=(const LocalSeqPacketLink&) = delete;

    // The peer's pid, uid and gid as the kernel recorded them at connect; nothing once closed.
    std::optional<LocalPeerCredentials> peerCredentials() const;

    // Starts the reader thread (once): `onMessage` for each message, then `onClosed` exactly once
    // when the link ends (end of stream, an error, an oversized message or close()). Both run on
    // the reader thread.
    void start(std::function<void(ByteView)> onMessage, std::function<void()> onClosed);

    // Sends one message without blocking; false when the link is closed or the send fails
    // (a failed send closes the link).
    bool send(ByteView message);

    // Ends the link; never waits for the reader thread. Idempotent.
    void close();

private:
    LocalSeqPacketLink(int fd, std::size_t maximumMessageBytes) : fd_(fd), maximumMessageBytes_(maximumMessageBytes) {}
    void readLoop(std::function<void(ByteView)> onMessage, std::function<void()> onClosed);

    mutable std::mutex mutex_;  // guards fd_ against being closed while in use
    int fd_;
    bool started_ = false;
    std::size_t maximumMessageBytes_;
};

}  // namespace veltrin
