#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "Platform/X11/X11Connection.hpp"
#include "XvfbServer.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace veltrin {
namespace {

// Stands between one client and the real server on a display number of its own (an abstract
// socket, where Xlib looks first) and passes everything until the client has sent `word`; from
// then on the server's answers are dropped: the server looks alive but falls silent, as one
// starved of CPU does for longer than a reply may take.
class SilencingProxy {
public:
    SilencingProxy(const std::string& serverDisplay, std::string word) : word_(std::move(word)) {
        serverPath_ = "/tmp/.X11-unix/X" + serverDisplay.substr(serverDisplay.find(':') + 1);
        for (int number = 7126; number < 7226 && !displayName_; ++number) {
            const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: a leading NUL
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener, 1) == 0) {
                listener_ = listener;
                displayName_ = ":" + std::to_string(number);
            } else {
                ::close(listener);
            }
        }
        if (displayName_ && ::pipe2(stop_, O_CLOEXEC) == 0) relay_ = std::thread([this] { relay(); });
    }
    ~SilencingProxy() {
        if (relay_.joinable()) {
            [[maybe_unused]] const auto written = ::write(stop_[1], "x", 1);
            relay_.join();
        }
        for (const int fd : {listener_, stop_[0], stop_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    SilencingProxy(const SilencingProxy&) = delete;
    SilencingProxy& operator=(const SilencingProxy&) = delete;

    const std::optional<std::string>& displayName() const { return displayName_; }
    bool silenced() const { return silenced_.load(); }

private:
    void relay() {
        pollfd waiting[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(waiting, 2, -1) <= 0 || (waiting[1].revents & POLLIN)) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, serverPath_.data(), serverPath_.size());
        if (client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::string sent;
            char buffer[65536];
            for (;;) {
                pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN)) break;
                if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t got = ::read(client, buffer, sizeof buffer);
                    if (got <= 0) break;
                    sent.append(buffer, static_cast<std::size_t>(got));
                    if (sent.find(word_) != std::string::npos) silenced_.store(true);
                    if (::write(server, buffer, static_cast<std::size_t>(got)) != got) break;
                }
                if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t got = ::read(server, buffer, sizeof buffer);
                    if (got <= 0) break;
                    if (!silenced_.load() && ::write(client, buffer, static_cast<std::size_t>(got)) != got) break;
                }
            }
        }
        if (client >= 0) ::close(client);
        ::close(server);
    }

    std::string word_;
    std::string serverPath_;
    std::optional<std::string> displayName_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<bool> silenced_{false};
    std::thread relay_;
};

// Whether XInput answers on `connection`: its version, asked through libXi's records of the display.
bool answersXInput(X11Connection& connection) {
    const X11Connection::RoundTrip bounded(connection);
    int major = 2;
    int minor = 0;
    return XIQueryVersion(connection.display(), &major, &minor) == Success && !connection.isBroken();
}

// A server that falls silent while a connection is being set up (at its XTEST query, or at its
// XInput set-up) loses that connection to the reply bound: the opening fails within its bounds
// instead of handing out a connection on which libXi would take up XInput with no server behind
// it (and crash at the owner's XIQueryVersion). The display given up is never closed through
// Xlib (the extension libraries would free their records of it twice), so the connections the
// process holds, and those it opens after, keep XInput and close cleanly.
TEST(X11Connection, AServerFallingSilentWhileTheConnectionIsSetUpGivesNoConnection) {
    VELTRIN_REQUIRE_XVFB(display);
    auto before = X11Connection::open(display);
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(answersXInput(*before));
    for (const std::string word : {"XTEST", "XInputExtension"}) {
        SCOPED_TRACE(word);
        SilencingProxy proxy(display, word);
        ASSERT_TRUE(proxy.displayName()) << "no free display number for the proxy";
        auto opening = std::async(std::launch::async, [&] { return X11Connection::open(*proxy.displayName()) != nullptr; });
        ASSERT_EQ(opening.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_TRUE(proxy.silenced());
        EXPECT_FALSE(opening.get()) << "a connection without a server behind it was handed out";
        EXPECT_TRUE(answersXInput(*before));
    }
    before.reset();
    for (int i = 0; i < 3; ++i) {
        auto after = X11Connection::open(display);
        ASSERT_NE(after, nullptr);
        EXPECT_TRUE(answersXInput(*after));
    }
    // The same way to the same server, never silenced, opens.
    SilencingProxy proxy(display, "never sent");
    ASSERT_TRUE(proxy.displayName());
    EXPECT_NE(X11Connection::open(*proxy.displayName()), nullptr);
}

}  // namespace
}  // namespace veltrin
