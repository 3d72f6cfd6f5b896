// Round trip of a small request (handleWake) from the application's client to the helper's
// service endpoint and back over the local socket, with p50 and p99 (goal: p99 under 200 µs).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "InputInjectionIPC/InjectorServiceSocket.hpp"
#include "InputInjectionIPC/InjectorIPCClient.hpp"
#include "InputInjectionIPC/SerialQueueInjectorIPCTimeoutScheduler.hpp"
#include "InputInjectionIPC/InjectorSocketClientConnection.hpp"
#include "InputInjectionIPC/InjectorSocketListener.hpp"

// The service checks its peer's executable identity: this program plays the application.
VELTRIN_EMBED_APP_IDENTITY();

namespace {

using namespace veltrin;

struct Answering final : InjectorIPCRequestHandling {
    void handle(InjectorIPCRequest request, std::function<void(InjectorIPCResponse)> reply) override {
        if (request.operation() == InjectorIPCOperation::status) {
            SessionID::Storage bytes{};
            reply(InjectorIPCResponse::status(
                InjectorIPCStatus{SessionID(bytes), InjectorIPCServicePhase::idle, false, false, 3}));
        } else {
            reply(InjectorIPCResponse::wakeHandled());
        }
    }
};

// The client runs in this same program, which carries the application's identity, so it checks
// its peer by user only.
struct SameUser final : InjectorPeerRequirementChecking {
    std::expected<void, PeerExecutableRefusal> check(const LocalPeerCredentials& peer, std::string_view) const override {
        if (peer.uid != ::geteuid()) return std::unexpected(PeerExecutableRefusal::otherUser);
        return {};
    }
};

class Waiter {
public:
    void done() {
        std::lock_guard lock(mutex_);
        finished_ = true;
        cv_.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return finished_; });
        finished_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool finished_ = false;
};

void roundTrip(benchmark::State& state) {
    char pattern[] = "/tmp/veltrin-bench-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string path = InjectorServiceSocket::servicePath(dir);
    const ExactInjectorCodeSigningRequirementBuilder builder;
    const SystemInjectorTeamIdentifierProvider ownTeam;
    auto appPolicy = InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::app, ownTeam, builder).value();
    auto listener = InjectorSocketListener::make(path, std::make_shared<LocalInjectorPeerRequirementChecker>()).value();
    auto service = InjectorIPCListenerService::make(listener, appPolicy, std::make_shared<Answering>(),
                                                std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(), [] {});
    (void)service->start();

    auto helperPolicy =
        InjectorIPCPeerPolicy::make(InjectorIPCPeerRole::helper, ::geteuid(), std::string(InjectorIPCContract::buildTeamIdentifier), builder)
            .value();
    auto client = InjectorIPCClient::make(helperPolicy, std::make_shared<ExactInjectorEffectiveUserIdentifierValidator>(),
                                          std::make_shared<InjectorSocketClientConnectionFactory>(path, std::make_shared<SameUser>()),
                                          std::make_shared<SerialQueueInjectorIPCTimeoutScheduler>());
    Waiter waiter;
    bool ok = true;
    (void)client->connect([&](InjectorIPCClientResult r) {
        ok = r.has_value();
        waiter.done();
    });
    waiter.wait();
    if (!ok) {
        state.SkipWithError("could not connect");
        return;
    }

    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        client->send(InjectorIPCRequest::handleWake(), [&](InjectorIPCClientResult r) {
            ok = ok && r.has_value();
            waiter.done();
        });
        waiter.wait();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    if (!ok) state.SkipWithError("a request failed");
    client->disconnect();
    service->stop();
    std::filesystem::remove_all(dir);
}
BENCHMARK(roundTrip)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace
