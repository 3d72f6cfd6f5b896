#pragma once

// Strangers flooding a host's listener, a satellite dialling it meanwhile as the runtime does,
// the load of a busy desktop, and a local network of the test's own (network namespaces).

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include "LinkEndpointPair.hpp"

namespace veltrin::testing {

using namespace std::chrono_literals;

inline asio::ip::tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }


// A stranger at `from` connecting to `target` every `pace` (0: as fast as it can) and doing
// `speak` on each connection (none: it stays silent), which it keeps open (up to `keptOpen` at
// once, hanging up on the oldest), until stopped.
class Stranger {
public:
    using Speak = std::function<void(asio::ip::tcp::socket&)>;
    Stranger(asio::ip::tcp::endpoint target, std::string from, Speak speak, std::chrono::milliseconds pace,
             std::size_t keptOpen = 50)
        : thread_([this, target, from = std::move(from), speak = std::move(speak), pace, keptOpen] {
              asio::io_context context;
              std::deque<asio::ip::tcp::socket> open;
              const auto address = asio::ip::make_address(from);
              while (running_) {
                  asio::ip::tcp::socket socket(context);
                  std::error_code error;
                  socket.open(target.protocol(), error);
                  socket.bind({address, 0}, error);
                  if (!error && connectWhileRunning(socket, target)) {
                      ++connections_;
                      if (speak) speak(socket);
                      open.push_back(std::move(socket));
                  }
                  while (open.size() > keptOpen) open.pop_front();
                  if (pace > 0ms) std::this_thread::sleep_for(pace);
              }
          }) {}
    ~Stranger() {
        running_ = false;
        thread_.join();
    }
    std::size_t connections() const { return connections_; }

private:
    // Connects, giving up once stopped: a SYN the host's full queue dropped is sent again only
    // after one, three, seven seconds, which a stop need not wait for.
    bool connectWhileRunning(asio::ip::tcp::socket& socket, const asio::ip::tcp::endpoint& target) {
        std::error_code error;
        socket.non_blocking(true, error);
        if (error) return false;
        // Not Asio's connect, which waits for the answer however long it takes.
        if (::connect(socket.native_handle(), target.data(), static_cast<socklen_t>(target.size())) != 0) {
            if (errno != EINPROGRESS) return false;
            pollfd waiting{socket.native_handle(), POLLOUT, 0};
            while (running_ && ::poll(&waiting, 1, 50) == 0) {
            }
            if (!running_) return false;
            int result = 0;
            socklen_t length = sizeof result;
            if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &result, &length) != 0 || result != 0) {
                return false;
            }
        }
        socket.non_blocking(false, error);
        return !error;
    }

    std::atomic<bool> running_ = true;
    std::atomic<std::size_t> connections_ = 0;
    std::thread thread_;
};

// Writes what `makeFrame` gives on the connection.
inline Stranger::Speak writing(std::function<Bytes()> makeFrame) {
    return [makeFrame = std::move(makeFrame)](asio::ip::tcp::socket& socket) {
        std::error_code error;
        asio::write(socket, asio::buffer(makeFrame()), error);
    };
}


// The satellite's hello with a fresh nonce each time, as anyone can write it without the key.
inline Bytes forgedHelloFrame() {
    static std::atomic<std::uint32_t> counter = 0;
    Bytes nonce(HelloV2::nonceSize, 0x17);
    const std::uint32_t n = ++counter;
    for (int i = 0; i < 4; ++i) nonce[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return lengthPrefixedFrame(
        HelloV2{HelloV2::currentVersion, PeerRole::satellite, kEndpointSatelliteID, nonce, {kEndpointOffer}}.encoded());
}


// A configuration provider whose every lookup takes as long as a read of the Secret Service.
inline HandshakeAttemptConfigurationProvider slowConfigurations(std::shared_ptr<std::atomic<int>> asked = nullptr) {
    auto store = std::make_shared<LockedCredentialStore>();
    return HandshakeAttemptConfigurationProvider(
        [store, asked](std::shared_ptr<HandshakeAttemptTicket>, HandshakeAttemptConfigurationProvider::Completion done) {
            if (asked) ++*asked;
            std::this_thread::sleep_for(30ms);
            done(endpointConfiguration(store, kEndpointSatelliteID));
        });
}

// How long `satellite`, dialling `host` and again `redial` after each failed attempt (as the
// runtime does), takes to link; nothing when it has not linked within `limit`.
inline std::optional<std::chrono::milliseconds> timeToLink(SatelliteEndpoint& satellite, const std::string& host,
                                                    std::uint16_t port, std::chrono::milliseconds redial,
                                                    std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> redialAt;
    std::size_t failures = 0;
    satellite.dialer->connect(host, port);
    while (std::chrono::steady_clock::now() - start < limit) {
        std::this_thread::sleep_for(5ms);
        const auto states = satellite.linkStates.values();
        if (!states.empty() && states.back()) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        }
        const auto ended = static_cast<std::size_t>(std::count(states.begin(), states.end(), false));
        if (ended > failures) {
            failures = ended;
            redialAt = std::chrono::steady_clock::now() + redial;
        }
        if (redialAt && std::chrono::steady_clock::now() >= *redialAt) {
            redialAt.reset();
            satellite.dialer->connect(host, port);
        }
    }
    return std::nullopt;
}


// One spinning process per core this process may run on, each held to its core, for as long
// as it lives: a desktop busy with other work.
class BusyCores {
public:
    BusyCores() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            const pid_t child = ::fork();
            if (child == 0) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                ::sched_setaffinity(0, sizeof one, &one);
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (child > 0) spinners_.push_back(child);
        }
    }
    ~BusyCores() {
        for (const pid_t child : spinners_) ::kill(child, SIGKILL);
        for (const pid_t child : spinners_) ::waitpid(child, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    std::size_t size() const { return spinners_.size(); }

private:
    std::vector<pid_t> spinners_;
};

// A local network of the test's own: two network namespaces joined by a veth pair, the host's
// (fd00:64::1/64 and 10.64.0.1/16) and the network's, where the satellite dials from
// fd00:64::5 and 10.64.0.5 and its neighbours have addresses of their own: in the satellite's
// /64 (fd00:64::1:1 on) and subnet (10.64.1.1 on), and in another /64 (fd00:65::1:1 on),
// which the host reaches through the same link but holds no address of. Only the test's
// threads enter it; it is removed with the object.
class NeighbourNetwork {
public:
    static constexpr const char* hostV6 = "fd00:64::1";
    static constexpr const char* hostV4 = "10.64.0.1";
    // The host's own on-link prefixes there, as the system would tell them.
    static std::vector<Ipv6Prefix> hostPrefixes() { return {*Ipv6Prefix::parse("fd00:64::/64")}; }

    // Nothing, with the reason, where it cannot be made (no root, no veth).
    static std::unique_ptr<NeighbourNetwork> make(int neighbours, std::string& whyNot) {
        if (::geteuid() != 0) {
            whyNot = "needs root for network namespaces of its own";
            return nullptr;
        }
        std::unique_ptr<NeighbourNetwork> network(new NeighbourNetwork());
        const std::string h = network->host_, l = network->lan_;
        const std::string a = "vfa" + std::to_string(::getpid()), b = "vfb" + std::to_string(::getpid());
        // No duplicate address detection: a link-local address still tentative holds up the
        // neighbour discovery of each new address for a second or more.
        std::string setUp = "ip netns add " + h + " && ip netns add " + l + " && ip -n " + h + " link set lo up && ip -n " +
                            l + " link set lo up && ip netns exec " + h + " sysctl -qw net.ipv6.conf.default.accept_dad=0" +
                            " && ip netns exec " + l + " sysctl -qw net.ipv6.conf.default.accept_dad=0" +
                            " && ip link add " + a + " netns " + h + " type veth peer name " + b +
                            " netns " + l + " && ip -n " + h + " addr add fd00:64::1/64 dev " + a +
                            " nodad && ip -n " + h + " addr add 10.64.0.1/16 dev " + a + " && ip -n " + l +
                            " addr add 10.64.0.5/16 dev " + b +
                            " && ip -n " + l + " addr add fd00:64::5/64 dev " + b + " nodad";
        // The neighbours' addresses are never the satellite's source: IPv4 secondaries, IPv6
        // ones deprecated (a program binds them on purpose).
        const std::string batch = "/tmp/veltrin-neighbours-" + std::to_string(::getpid());
        {
            std::ofstream lines(batch);
            for (int i = 1; i <= neighbours; ++i) {
                lines << "addr add " << neighbourV4(i) << "/16 dev " << b << "\n";
                lines << "addr add " << neighbourV6(i, true) << "/64 dev " << b << " nodad preferred_lft 0\n";
                lines << "addr add " << neighbourV6(i, false) << "/64 dev " << b << " nodad preferred_lft 0\n";
            }
        }
        setUp += " && ip -n " + l + " -batch " + batch + " && ip -n " + h + " link set " + a + " up && ip -n " + l +
                 " link set " + b + " up && ip -n " + h + " route add fd00:65::/64 dev " + a;
        const bool made = std::system((setUp + " >/dev/null 2>&1").c_str()) == 0;
        std::remove(batch.c_str());
        if (!made) {
            whyNot = "cannot make network namespaces and a veth pair here (ip, the veth module)";
            return nullptr;
        }
        // Both ends carry packets before anyone dials (a SYN lost to a link coming up waits a second).
        const std::string ready = "ip -n " + h + " -br link show dev " + a + " | grep -q ' UP ' && ip -n " + l +
                                  " -br link show dev " + b + " | grep -q ' UP '";
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::system((ready + " 2>/dev/null").c_str()) != 0) {
            if (std::chrono::steady_clock::now() >= until) {
                whyNot = "the veth pair did not come up";
                return nullptr;
            }
            std::this_thread::sleep_for(10ms);
        }
        return network;
    }
    ~NeighbourNetwork() {
        std::system(("ip netns del " + host_ + " >/dev/null 2>&1; ip netns del " + lan_ + " >/dev/null 2>&1").c_str());
    }
    NeighbourNetwork(const NeighbourNetwork&) = delete;
    NeighbourNetwork& operator=(const NeighbourNetwork&) = delete;

    // The `i`th neighbour's address (from 1): IPv4, IPv6 in the satellite's /64 or in another.
    static std::string neighbourV4(int i) { return "10.64." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250); }
    static std::string neighbourV6(int i, bool satellitesSlash64) {
        char text[48];
        std::snprintf(text, sizeof text, "fd00:%s::1:%x", satellitesSlash64 ? "64" : "65", i);
        return text;
    }

    // Runs `work` on a thread of its own in the host's namespace (`inHost`) or the network's;
    // the threads it starts (queues, strangers) stay there.
    template <typename Work>
    auto inHost(Work&& work) { return in(host_, std::forward<Work>(work)); }
    template <typename Work>
    auto inNetwork(Work&& work) { return in(lan_, std::forward<Work>(work)); }

private:
    NeighbourNetwork()
        : host_("veltrin-flood-h" + std::to_string(::getpid())), lan_("veltrin-flood-l" + std::to_string(::getpid())) {
        // A namespace left by an earlier run of this process id goes first.
        std::system(("ip netns del " + host_ + " >/dev/null 2>&1; ip netns del " + lan_ + " >/dev/null 2>&1").c_str());
    }

    template <typename Work>
    static auto in(const std::string& name, Work&& work) {
        decltype(work()) result{};
        std::thread thread([&] {
            const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) std::abort();
            ::close(fd);
            result = work();
        });
        thread.join();
        return result;
    }

    std::string host_;
    std::string lan_;
};

}  // namespace veltrin::testing
