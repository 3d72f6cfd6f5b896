// Loopback latency of the control path: ControlLink enqueue on one end, through the
// sealed channel and a TCP frame connection, to the decoded message on the other end.
// Goal: p99 under 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <asio/connect.hpp>

#include "LeaseModel/InputIdentifiers.hpp"
#include "LeaseModel/LeaseMessages.hpp"
#include "PeerLink/ControlCodec.hpp"
#include "PeerLink/ControlLink.hpp"
#include "PeerLink/FrameConnection.hpp"
#include "PeerLink/SecureChannel.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

struct ControlLoopback {
    ControlLoopback() {
        const veltrin::Bytes psk(32, 7), session(32, 9);
        veltrin::SecureChannel sender(psk, session, true), receiver(psk, session, false);
        asio::io_context setup;
        tcp::acceptor acceptor(setup, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        tcp::socket dialled(hostQueue.context());
        dialled.connect(acceptor.local_endpoint());
        tcp::socket accepted(peerQueue.context());
        accepted.assign(tcp::v4(), acceptor.accept().release());

        hostQueue.sync([&, sender]() mutable {
            hostConnection = veltrin::FrameConnection::accepted(std::move(dialled));
            hostConnection->start(hostQueue);
            auto channel = std::make_shared<veltrin::SecureChannel>(std::move(sender));
            link = veltrin::ControlLink::make(
                [this, channel](veltrin::Bytes plaintext, auto completion) {
                    auto record = channel->seal(plaintext);
                    hostConnection->sendFrame(std::move(*record), [completion](auto r) { completion(r); });
                },
                nullptr);
        });
        peerQueue.sync([&, receiver]() mutable {
            peerConnection = veltrin::FrameConnection::accepted(std::move(accepted));
            auto channel = std::make_shared<veltrin::SecureChannel>(std::move(receiver));
            peerConnection->onFrame = [this, channel](veltrin::Bytes record) {
                auto plaintext = channel->open(record);
                if (plaintext && veltrin::ControlCodec::decode(*plaintext)) {
                    std::lock_guard lock(mutex);
                    ++received;
                    changed.notify_all();
                }
            };
            peerConnection->start(peerQueue);
        });
    }
    ~ControlLoopback() {
        hostQueue.sync([&] {
            link->close();
            hostConnection->teardown();
        });
        peerQueue.sync([&] { peerConnection->teardown(); });
    }

    veltrin::SerialQueue hostQueue{"bench.listener"}, peerQueue{"bench.dialer"};
    std::shared_ptr<veltrin::FrameConnection> hostConnection, peerConnection;
    std::shared_ptr<veltrin::ControlLink> link;
    std::mutex mutex;
    std::condition_variable changed;
    int received = 0;
};

void BM_ControlEnqueueToPeerDecoded(benchmark::State& state) {
    ControlLoopback loop;
    const auto session = *veltrin::SessionID::make(veltrin::Bytes(32, 9));
    const auto message = veltrin::ControlMessage::revoke(
        veltrin::RevokeLease{session, *veltrin::EpochID::make(1)});
    std::vector<double> micros;
    for (auto _ : state) {
        int before;
        {
            std::lock_guard lock(loop.mutex);
            before = loop.received;
        }
        const auto start = Clock::now();
        loop.hostQueue.async([&] { loop.link->enqueue(message); });
        std::unique_lock lock(loop.mutex);
        loop.changed.wait(lock, [&] { return loop.received > before; });
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_ControlEnqueueToPeerDecoded)->Iterations(2000)->UseRealTime();

}  // namespace
