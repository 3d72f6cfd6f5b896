#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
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
// socket, where Xlib looks first) and passes everything until the client has sent `word`. Then,
// without `atWord`, the server's answers are dropped from there on: the server looks alive but
// falls silent, as one starved of CPU does for longer than a reply may take. With it, `atWord`
// runs once before what holds the word goes on to the server, and everything passes.
class SilencingProxy {
public:
    SilencingProxy(const std::string& serverDisplay, std::string word, std::function<void()> atWord = {})
        : word_(std::move(word)), atWord_(std::move(atWord)) {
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
            bool seen = false;
            char buffer[65536];
            for (;;) {
                pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN)) break;
                if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t got = ::read(client, buffer, sizeof buffer);
                    if (got <= 0) break;
                    sent.append(buffer, static_cast<std::size_t>(got));
                    if (!seen && sent.find(word_) != std::string::npos) {
                        seen = true;
                        if (atWord_) {
                            atWord_();
                        } else {
                            silenced_.store(true);
                        }
                    }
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
    std::function<void()> atWord_;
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
// it (and crash at the owner's XIQueryVersion). A display given up once the extension libraries
// began setting it up is never closed through Xlib (they would free their records of it twice),
// so the connections the process holds, and those it opens after, keep XInput and close cleanly.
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

// Another client grabs the server for 4 s just as a connection of ours is being set up, at its
// first extension query or at the first set-up under the extension libraries' lock. Nothing else
// in the process waits for that grab: a connection opened before closes, and one still open does
// its work, at once; the opening itself ends within its bounds.
TEST(X11Connection, AServerGrabWhileAConnectionIsSetUpHoldsNoOtherConnectionUp) {
    VELTRIN_REQUIRE_XVFB(display);
    using Clock = std::chrono::steady_clock;
    constexpr auto grabLasts = std::chrono::seconds(4);
    constexpr auto prompt = std::chrono::milliseconds(1000);
    for (const std::string word : {"XTEST", "Generic Event Extension"}) {
        SCOPED_TRACE(word);
        auto working = X11Connection::open(display);
        auto closing = X11Connection::open(display);
        ASSERT_NE(working, nullptr);
        ASSERT_NE(closing, nullptr);
        Display* grabber = XOpenDisplay(display.c_str());
        ASSERT_NE(grabber, nullptr);
        std::promise<Clock::time_point> grabbed;
        SilencingProxy proxy(display, word, [&] {
            XGrabServer(grabber);
            XSync(grabber, False);
            grabbed.set_value(Clock::now());
        });
        ASSERT_TRUE(proxy.displayName()) << "no free display number for the proxy";
        auto opening = std::async(std::launch::async, [&] { return X11Connection::open(*proxy.displayName()) != nullptr; });
        auto grabbedAt = grabbed.get_future();
        ASSERT_EQ(grabbedAt.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the word never came";
        const Clock::time_point grabStart = grabbedAt.get();
        // Give the opening time to reach the server, and wait there if it waits at all.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        auto closed = std::async(std::launch::async, [&] { closing.reset(); });
        const bool closedPromptly = closed.wait_for(prompt) == std::future_status::ready;
        const auto workStart = Clock::now();
        const bool worked = working->sync();
        const auto workTook = Clock::now() - workStart;
        const bool grabStillHeld = Clock::now() < grabStart + grabLasts;

        std::this_thread::sleep_until(grabStart + grabLasts);
        XUngrabServer(grabber);
        XSync(grabber, False);
        closed.wait();
        ASSERT_EQ(opening.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the opening never ended";
        const bool opened = opening.get();
        XCloseDisplay(grabber);

        EXPECT_TRUE(grabStillHeld) << "the checks took longer than the grab";
        EXPECT_TRUE(closedPromptly) << "a close waited for another client's grab";
        EXPECT_TRUE(worked);
        EXPECT_LT(workTook, prompt);
        // Impervious before its set-up: a grab that begins there does not hold it up.
        if (word != "XTEST") EXPECT_TRUE(opened) << "the set-up waited for another client's grab";
    }
}

}  // namespace
}  // namespace veltrin
