#include "System/BareRelay.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <utility>

#include "bench/LoopbackSockets.hpp"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace veltrin::testing_system {

namespace {

void forward(int from, int to) {
    std::array<unsigned char, 2> key{};
    while (::recv(from, key.data(), key.size(), MSG_WAITALL) == 2) {
        if (::send(to, key.data(), key.size(), MSG_NOSIGNAL) != 2) return;
    }
}

}  // namespace

BareRelay::BareRelay(const std::string& from, const std::string& to)
    : grabbing_(XOpenDisplay(from.c_str())), posting_(XOpenDisplay(to.c_str())) {
    std::array<int, 2> stop{-1, -1};
    std::array<int, 2> packets{-1, -1};
    if (grabbing_ == nullptr || posting_ == nullptr || ::pipe(stop.data()) != 0) return;
    stopRead_ = FileDescriptor(stop[0]);
    stopWrite_ = FileDescriptor(stop[1]);
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, packets.data()) != 0) return;
    packetSend_ = FileDescriptor(packets[0]);
    packetReceive_ = FileDescriptor(packets[1]);
    auto tcp = bench::loopbackTcpPair();
    if (!tcp) return;
    tcpSend_ = std::move(tcp->first);
    tcpReceive_ = std::move(tcp->second);
    if (XGrabKeyboard(grabbing_, DefaultRootWindow(grabbing_), False, GrabModeAsync, GrabModeAsync, CurrentTime) !=
        GrabSuccess) {
        return;
    }
    XSync(grabbing_, False);
    threads_.emplace_back([this] { grabLoop(); });
    threads_.emplace_back([this] { forward(tcpReceive_.get(), packetSend_.get()); });
    threads_.emplace_back([this] { postLoop(); });
    ready_ = true;
}

BareRelay::~BareRelay() {
    if (stopWrite_.get() >= 0) (void)::write(stopWrite_.get(), "x", 1);
    ::shutdown(tcpSend_.get(), SHUT_RDWR);
    ::shutdown(packetSend_.get(), SHUT_RDWR);
    for (auto& thread : threads_) thread.join();
    if (grabbing_ != nullptr) XCloseDisplay(grabbing_);
    if (posting_ != nullptr) XCloseDisplay(posting_);
}

void BareRelay::grabLoop() {
    std::array<pollfd, 2> waits{pollfd{ConnectionNumber(grabbing_), POLLIN, 0}, pollfd{stopRead_.get(), POLLIN, 0}};
    for (;;) {
        while (XPending(grabbing_) > 0) {
            XEvent event;
            XNextEvent(grabbing_, &event);
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            const std::array<unsigned char, 2> key{static_cast<unsigned char>(event.xkey.keycode),
                                                    static_cast<unsigned char>(event.type == KeyPress)};
            if (::send(tcpSend_.get(), key.data(), key.size(), MSG_NOSIGNAL) != 2) return;
        }
        if (::poll(waits.data(), waits.size(), -1) < 0 || (waits[1].revents & POLLIN) != 0) return;
    }
}

void BareRelay::postLoop() {
    std::array<unsigned char, 2> key{};
    while (::recv(packetReceive_.get(), key.data(), key.size(), 0) == 2) {
        XTestFakeKeyEvent(posting_, key[0], key[1] != 0 ? True : False, CurrentTime);
        XFlush(posting_);
    }
}

}  // namespace veltrin::testing_system
