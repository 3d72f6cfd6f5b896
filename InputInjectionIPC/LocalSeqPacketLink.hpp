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
    // A pidfd of the process that connected: the kernel's (SO_PEERPIDFD) where it gives one,
    // else the one the peer sent with its credentials message; -1 when there is neither. It
    // names that process even after its pid has been given to another; it belongs to the link
    // and stays open as long as the link. A pidfd the peer sent is only a claim until it is
    // shown to name `pid`.
    int pidfd = -1;
};

// Where the peer's pidfd is taken from.
enum class LocalPeerPidfdSource {
    kernelThenSent,  // SO_PEERPIDFD (Linux 6.5), else the one the peer sent
    sentOnly,        // as on a kernel without SO_PEERPIDFD
};

// One connected SOCK_SEQPACKET socket with a reader thread of its own. Messages keep their
// boundaries; a message longer than `maximumMessageBytes` ends the link. Thread-safe.
class LocalSeqPacketLink : public std::enable_shared_from_this<LocalSeqPacketLink> {
public:
    // Takes ownership of a connected socket.
    static std::shared_ptr<LocalSeqPacketLink> adopt(int fd, std::size_t maximumMessageBytes,
                                                     LocalPeerPidfdSource pidfdSource = LocalPeerPidfdSource::kernelThenSent);

    // The credentials message, each side's first on the link: one marker byte carrying a pidfd of
    // the sending process (SCM_RIGHTS), so that a kernel without SO_PEERPIDFD still lets the
    // other side name the process behind the pid it sees. Before start().
    bool sendCredentials();
    // Waits up to `limit` for the peer's credentials message and keeps the pidfd it carries;
    // false when none came or the first message is something else (the link is then unusable).
    // Before start().
    bool receiveCredentials(std::chrono::milliseconds limit);
    ~LocalSeqPacketLink();
    LocalSeqPacketLink(const LocalSeqPacketLink&) = delete;
    LocalSeqPacketLink& operator=(const LocalSeqPacketLink&) = delete;

    // The peer's pid, uid and gid as the kernel recorded them at connect, with a pidfd of the
    // peer (see LocalPeerCredentials::pidfd); nothing once closed, or when the kernel gives
    // pidfds and the peer process has already ended.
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
    LocalSeqPacketLink(int fd, std::size_t maximumMessageBytes, LocalPeerPidfdSource pidfdSource)
        : fd_(fd), maximumMessageBytes_(maximumMessageBytes), pidfdSource_(pidfdSource) {}
    void readLoop(std::function<void(ByteView)> onMessage, std::function<void()> onClosed,
                  std::optional<std::chrono::milliseconds> firstMessageTimeLimit);

    mutable std::mutex mutex_;  // guards fd_ against being closed while in use
    int fd_;
    mutable int peerPidfd_ = -1;  // taken at the first peerCredentials(), closed with the link object
    int sentPidfd_ = -1;          // from the peer's credentials message, closed with the link object
    bool started_ = false;
    std::size_t maximumMessageBytes_;
    LocalPeerPidfdSource pidfdSource_;
};

}  // namespace veltrin
