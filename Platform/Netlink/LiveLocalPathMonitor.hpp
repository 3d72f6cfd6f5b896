#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "Toolkit/SerialQueue.hpp"
#include "VeltrinRuntime/Permissions/LocalPathMonitoring.hpp"

namespace veltrin {

// The network path from the kernel's routing tables: a NETLINK_ROUTE socket subscribed to
// link and IPv4/IPv6 address changes, read with Asio on the monitor's own queue,
// "veltrin.local-path". After a dump of every link and address it reports `satisfied`
// when a link other than loopback is up and running with an address (a link-local one
// counts), `unsatisfied` when there is none, and then every change of that state; until
// the first dump is complete the state is indeterminate and nothing is reported. A
// socket that overran (changes were lost) dumps again. Only the kernel's messages are read.
//
// The handler runs on the monitor's queue, outside the mutex. A second start does
// nothing; stop drops the handler, closes the socket and calls its completion at once on
// the caller's thread (a monitor never started closes nothing).
class LiveLocalPathMonitor final : public LocalPathMonitoring {
public:
    LiveLocalPathMonitor();
    ~LiveLocalPathMonitor() override;

    LiveLocalPathMonitor(const LiveLocalPathMonitor&) = delete;
    LiveLocalPathMonitor& operator=(const LiveLocalPathMonitor&) = delete;

    void setOnStateChange(std::function<void(LocalPathState)> handler) override;
    void start() override;
    void stop(std::function<void()> completion) override;

    struct Socket;

private:
    void report(LocalPathState state);

    std::mutex mutex_;
    std::function<void(LocalPathState)> handler_;
    bool started_ = false;
    SerialQueue queue_{"veltrin.local-path"};
    std::unique_ptr<Socket> socket_;  // touched only on queue_
};

}  // namespace veltrin
