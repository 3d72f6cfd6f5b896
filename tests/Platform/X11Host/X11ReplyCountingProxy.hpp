#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace veltrin::testing_x11 {

// A relay between one X client and a local X server that counts the replies the server sends
// the client: each is one request the client waited for, so one round trip. The client
// connects over TCP on the loopback (display "127.0.0.1:N"), the relay to the server's
// local socket, so the server sees a local client. One client, once.
class X11ReplyCountingProxy {
public:
    // Relays to the server of `displayName` (":N").
    explicit X11ReplyCountingProxy(const std::string& displayName);
    ~X11ReplyCountingProxy();
    X11ReplyCountingProxy(const X11ReplyCountingProxy&) = delete;
    X11ReplyCountingProxy& operator=(const X11ReplyCountingProxy&) = delete;

    // The display name that reaches the server through the relay; nothing when it cannot listen.
    const std::optional<std::string>& displayName() const { return displayName_; }
    // Replies relayed so far. A reply is counted before the client can read it, so a call that
    // waited for one has it counted when it returns.
    unsigned replies() const { return replies_.load(); }

private:
    void relay();

    std::string serverSocket_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::optional<std::string> displayName_;
    std::atomic<unsigned> replies_{0};
    std::thread thread_;
};

}  // namespace veltrin::testing_x11
