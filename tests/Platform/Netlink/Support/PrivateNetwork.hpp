#pragma once

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace veltrin::test_support {

// Runs a shell command with its output dropped; true when it succeeded.
inline bool runQuietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `body` on a thread of its own in a network namespace of its own (whatever it starts,
// sockets, queues and commands, inherits it); nothing when that is not possible, saying why.
inline std::optional<std::string> inPrivateNetwork(const std::function<void()>& body) {
    std::optional<std::string> skipped;
    std::thread thread([&] {
        if (::geteuid() != 0) {
            skipped = "needs root for a network namespace of its own";
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            skipped = std::string("cannot make a network namespace: ") + std::strerror(errno);
            return;
        }
        if (!runQuietly("ip link add vp-probe type veth peer name vp-probe-b") || !runQuietly("ip link del vp-probe")) {
            skipped = "cannot make a veth pair here (ip, the veth module)";
            return;
        }
        body();
    });
    thread.join();
    return skipped;
}

}  // namespace veltrin::test_support
