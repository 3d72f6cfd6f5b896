#pragma once

// What the link benchmarks share: a linked host and satellite with a running link's periodic
// traffic, and the percentile of a list of samples.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "tests/PeerLink/LinkTestValues.hpp"
#include "tests/PeerLink/Support/LinkEndpointPair.hpp"

namespace veltrin::testing {

// The sample at quantile `p` (nearest rank) of `samples`, 0 for none.
inline double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// A linked pair with the periodic traffic of a running link in the background.
struct LinkedPair {
    HostEndpoint host;
    SatelliteEndpoint satellite;
    std::atomic<bool> running{true};
    std::thread background;
    std::optional<SessionID> session;

    LinkedPair() {
        satellite.dialer->connect("127.0.0.1", host.port);
        if (!satellite.contexts.waitForCount(1) || !host.contexts.waitForCount(1)) return;
        session = satellite.contexts.values()[0].sessionID();
        background = std::thread([this] {
            std::uint64_t seq = 0;
            while (running) {
                GazeReport report;
                report.healthSeq = report.sampleSeq = ++seq;
                satellite.dialer->send(report, std::nullopt);
                host.listener->sendPing(seq);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~LinkedPair() {
        running = false;
        if (background.joinable()) background.join();
    }
};

}  // namespace veltrin::testing
