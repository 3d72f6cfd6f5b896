#include "Platform/Netlink/LiveLocalPathMonitor.hpp"

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

#include <asio/posix/stream_descriptor.hpp>

#include "Platform/Netlink/NetworkPathTable.hpp"
#include "Platform/Netlink/RtnetlinkReader.hpp"

namespace veltrin {

namespace {

// Room for bursts of changes (many addresses coming and going at once) before the kernel
// drops messages and the socket must dump again.
constexpr int receiveBufferBytes = 1 << 20;

}  // namespace

// The routing socket and what it has told, touched only on the monitor's queue.
struct LiveLocalPathMonitor::Socket {
    enum class Phase { dumpingLinks, dumpingAddresses, live };

    LiveLocalPathMonitor& owner;
    int fd = -1;
    std::optional<asio::posix::stream_descriptor> descriptor;
    NetworkPathTable table;
    Phase phase = Phase::live;
    bool dumpInterrupted = false;
    bool dumpAgain = false;
    std::uint32_t sequence = 0;  // of the request of the running dump
    std::optional<LocalPathState> reported;
    std::array<std::uint8_t, 64 * 1024> buffer{};

    explicit Socket(LiveLocalPathMonitor& monitor) : owner(monitor) {}
    ~Socket() { close(); }

    void open(asio::io_context& context) {
        fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd < 0) return;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            close();
            return;
        }
        descriptor.emplace(context, fd);
        dump();
        waitForInput();
    }

    void close() {
        if (descriptor) {
            descriptor->release();
            descriptor.reset();
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // Dumps every link, then every address, into a fresh table; asked during a dump, once
    // that one has ended (the socket runs one dump at a time).
    void dump() {
        if (phase != Phase::live) {
            dumpAgain = true;
            return;
        }
        beginDump();
    }

    void beginDump() {
        table.clear();
        dumpInterrupted = false;
        dumpAgain = false;
        phase = Phase::dumpingLinks;
        request(RTM_GETLINK);
    }

    void request(std::uint16_t type) {
        ++sequence;
        struct {
            nlmsghdr header;
            rtgenmsg body;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = type;
        message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        message.header.nlmsg_seq = sequence;
        message.body.rtgen_family = AF_UNSPEC;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        // A request the socket cannot take now is retried with the next dump.
        ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    }

    void waitForInput() {
        descriptor->async_wait(asio::posix::descriptor_base::wait_read, [this](const std::error_code& error) {
            if (error || fd < 0) return;
            readAll();
            if (fd >= 0) waitForInput();
        });
    }

    void readAll() {
        for (;;) {
            sockaddr_nl sender{};
            socklen_t senderLength = sizeof sender;
            const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                         reinterpret_cast<sockaddr*>(&sender), &senderLength);
            if (n < 0) {
                if (errno == EINTR) continue;
                // The kernel dropped messages: what the table holds may be stale.
                if (errno == ENOBUFS) {
                    dump();
                    continue;
                }
                break;  // EAGAIN: all read
            }
            // Only the kernel speaks on this socket.
            if (senderLength != sizeof sender || sender.nl_pid != 0) continue;
            // A datagram larger than the buffer was cut: its end is lost, so dump again.
            if (static_cast<std::size_t>(n) > buffer.size()) {
                dump();
                continue;
            }
            for (const auto& message : readRtnetlinkMessages(std::span(buffer.data(), static_cast<std::size_t>(n)))) {
                take(message);
            }
        }
        if (phase == Phase::live) {
            const LocalPathState state = table.state();
            if (reported != state) {
                reported = state;
                owner.report(state);
            }
        }
    }

    void take(const RtnetlinkMessage& message) {
        if (auto* link = std::get_if<RtnetlinkLinkChange>(&message)) {
            table.apply(*link);
        } else if (auto* address = std::get_if<RtnetlinkAddressChange>(&message)) {
            table.apply(*address);
        } else if (auto* done = std::get_if<RtnetlinkDumpDone>(&message)) {
            if (phase == Phase::live || done->sequence != sequence) return;
            dumpInterrupted = dumpInterrupted || done->interrupted;
            if (phase == Phase::dumpingLinks) {
                phase = Phase::dumpingAddresses;
                request(RTM_GETADDR);
            } else if (dumpInterrupted || dumpAgain) {
                beginDump();
            } else {
                phase = Phase::live;
            }
        } else if (auto* error = std::get_if<RtnetlinkError>(&message)) {
            // A dump the kernel refused or cut short is asked again from the start.
            if (error->errorCode != 0 && phase != Phase::live && error->sequence == sequence) beginDump();
        }
    }
};

LiveLocalPathMonitor::LiveLocalPathMonitor() = default;

LiveLocalPathMonitor::~LiveLocalPathMonitor() {
    {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
    }
    queue_.sync([this] { socket_.reset(); });
    queue_.shutdown();
}

void LiveLocalPathMonitor::setOnStateChange(std::function<void(LocalPathState)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void LiveLocalPathMonitor::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
    }
    queue_.async([this] {
        if (socket_) return;
        socket_ = std::make_unique<Socket>(*this);
        socket_->open(queue_.context());
    });
}

void LiveLocalPathMonitor::stop(std::function<void()> completion) {
    bool wasStarted = false;
    {
        std::lock_guard lock(mutex_);
        handler_ = nullptr;
        wasStarted = std::exchange(started_, false);
    }
    if (wasStarted) queue_.async([this] { socket_.reset(); });
    if (completion) completion();
}

void LiveLocalPathMonitor::report(LocalPathState state) {
    std::function<void(LocalPathState)> handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler) handler(state);
}

}  // namespace veltrin
