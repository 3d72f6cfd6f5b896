#pragma once

#include <sys/types.h>

#include <chrono>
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
    // A pidfd of the process that connected (SO_PEERPIDFD), -1 where the kernel has none. It
    // names that process even after its pid has been given to another; it belongs to the link
    // and stays open as long as the link.
    int pidfd = -1;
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

    // The peer's pid, uid and gid as the kernel recorded them at connect, with a pidfd of the
    // peer where the kernel gives one; nothing once closed, or when the kernel gives pidfds and
    // the peer process has already ended.
    std::optional<LocalPeerCredentials> peerCredentials() const;

    // Starts the reader thread (once): `onMessage` for each message, then `onClosed` exactly once
    // when the link ends (end of stream, an error, an oversized message, close(), or no first
    // message within `firstMessageTimeLimit` when one is given). Both run on the reader thread.
    void start(std::function<void(ByteView)> onMessage, std::function<void()> onClosed,
               std::optional<std::chrono::milliseconds> firstMessageTimeLimit = std::nullopt);

    // Sends one message without blocking; false when the link is closed or the send fails
    // (a failed send closes the link).
    bool send(ByteView message);

    // Ends the link; never waits for the reader thread. Idempotent.
    void close();

private:
    LocalSeqPacketLink(int fd, std::size_t maximumMessageBytes) : fd_(fd), maximumMessageBytes_(maximumMessageBytes) {}
    void readLoop(std::function<void(ByteView)> onMessage, std::function<void()> onClosed,
                  std::optional<std::chrono::milliseconds> firstMessageTimeLimit);

    mutable std::mutex mutex_;  // guards fd_ against being closed while in use
    int fd_;
    mutable int peerPidfd_ = -1;  // taken at the first peerCredentials(), closed with the link object
    bool started_ = false;
    std::size_t maximumMessageBytes_;
};

}  // namespace veltrin
