#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "VeltrinRovoriApp/SingleInstanceMessage.hpp"

class QSocketNotifier;

namespace veltrin {

class MainExecutor;

// One windowed application per user: a SOCK_SEQPACKET socket named after the application's
// bundle identifier in the user's runtime folder. A launch first connects there; when a
// running instance of the same user answers, the launch hands it its request and ends.
// Only when nothing answers (no socket, or a stale one) does the launch listen itself.
struct SingleInstanceChannel {
    // The launch handed its request to the running instance.
    struct Forwarded {};
    // This launch is the running instance: the listening socket is `fd`, at `path`.
    struct Listening {
        int fd;
        std::string path;
    };
    // Neither: run without a hand-off; `line` says why (written on standard output).
    struct Alone {
        std::string line;
    };
    using Claim = std::variant<Forwarded, Listening, Alone>;

    // `<runtime folder>/<application bundle identifier>`.
    static std::string socketPath(const std::string& runtimeDirectory);

    // Connects to `path`; connected to a listener of this user, sends `request` and answers
    // Forwarded. A listener of another user gets nothing. Refused or missing: listens.
    static Claim claim(const std::string& path, const SingleInstanceMessage& request);
    // The same in this user's runtime folder; without a usable one, Alone.
    static Claim claimInRuntimeDirectory(const SingleInstanceMessage& request);
};

// The running instance's end: accepts on the listening socket from Qt's event loop, refuses a
// peer of another user, and reads the one request of each connection without blocking when it
// becomes readable, handing it to `onRequest` on the main executor. At most a few connections
// wait for their request (a newer one closes the oldest) and each waits at most a second, so
// silent clients cost neither threads nor descriptors. An oversized or malformed request, or a
// peer that sends nothing, is dropped. Main executor (Qt's thread) only; it removes its socket
// when destroyed.
class SingleInstanceListener {
public:
    using RequestHandler = std::function<void(SingleInstanceMessage)>;

    static constexpr std::size_t maximumWaitingConnections = 8;
    static constexpr std::chrono::milliseconds requestTimeLimit{1000};

    SingleInstanceListener(SingleInstanceChannel::Listening listening, MainExecutor& executor,
                           RequestHandler onRequest);
    ~SingleInstanceListener();
    SingleInstanceListener(const SingleInstanceListener&) = delete;
    SingleInstanceListener& operator=(const SingleInstanceListener&) = delete;

    // Connections refused because their peer was another user (or unknown).
    std::size_t refusedPeerCount() const { return refusedPeers_; }
    // Connections accepted and not yet ended.
    std::size_t openConnectionCount() const { return waiting_.size(); }

private:
    struct Waiting;

    void acceptPending();
    // Reads the connection's request if it has come; true when the connection is done with.
    bool readRequest(int fd);
    void close(int fd);

    int fd_;
    std::string path_;
    MainExecutor& executor_;
    RequestHandler onRequest_;
    std::size_t refusedPeers_ = 0;
    std::deque<std::unique_ptr<Waiting>> waiting_;  // oldest first
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QSocketNotifier* notifier_;
};

}  // namespace veltrin
