// The helper's request service driven by what a controller may send: any sequence of
// request frames, interleaved with the passing of time, lost controllers, watchdog
// firings and queue steps. Whatever happens, every request that reached the service is
// answered exactly once by the time its queues have run dry, and each answer names the
// request's own operation.
//
// Input: a sequence of steps, each one byte of kind then its operand:
//   0: a frame follows, 2-byte big-endian length, then the frame bytes (handled if it decodes,
//      charged the frame's length, or, with the kind's top bit set, its encoding's)
//   1: the clock moves on by the next byte times 10 ms
//   2: the controller is lost
//   3: one block of the service queue runs
//   4: the watchdog fires, if armed
//   5: the abort queue runs
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "InputInjectionIPC/InjectorIPCCodec.hpp"
#include "VeltrinInputInjector/InjectorService.hpp"

namespace {

using namespace veltrin;

class FixedClock final : public ContinuousTimeSource {
public:
    ContinuousInstant now() const override { return ContinuousInstant{nanoseconds}; }
    std::uint64_t nanoseconds = 1'000'000'000;
};

class Sink final : public InjectorEventSink {
public:
    InjectorSinkResult perform(const InjectorSinkEffect& effect) override {
        const auto* post = std::get_if<InjectorSinkEffect::Post>(&effect.value);
        if (post == nullptr) return InjectorSinkResult::posted;
        const auto* cleanup = std::get_if<InjectorPostCommand::Cleanup>(&post->command.value);
        const bool probe = cleanup != nullptr && cleanup->action.kind() == InjectorCleanupPost::Case::probe;
        return probe ? InjectorSinkResult::probeObserved : InjectorSinkResult::posted;
    }
};

class Watchdog final : public InjectorWatchdog {
public:
    void arm(ContinuousInstant, Callback c) override { callback = std::move(c); }
    void cancel() override { callback = nullptr; }
    Callback callback;
};

class Nonces final : public InjectorNonceSource {
public:
    std::uint64_t nextNonce() override { return ++next; }
    std::uint64_t next = 0;
};

class Queue final : public InjectorServiceQueue {
public:
    void async(std::function<void()> block) override { blocks.push_back(std::move(block)); }
    bool runOne() {
        if (blocks.empty()) return false;
        auto block = std::move(blocks.front());
        blocks.pop_front();
        block();
        return true;
    }
    std::deque<std::function<void()>> blocks;
};

class SelfTest final : public InjectorServiceSelfTesting {
public:
    InjectionSelfTestResult run(bool) override { return InjectionSelfTestResult::failed(InjectionSelfTestFailure::busy()); }
};

class Access final : public InjectorServicePostEventAccessChecking {
public:
    bool preflightPostEventAccess() override { return true; }
    bool requestPostEventAccess() override { return true; }
};

struct Outstanding {
    InjectorIPCOperation operation;
    std::shared_ptr<std::vector<InjectorIPCResponse>> replies;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto clock = std::make_shared<FixedClock>();
    auto watchdog = std::make_shared<Watchdog>();
    auto core = std::make_shared<InjectorServiceCore>(clock, std::make_shared<Sink>(), watchdog,
                                                      std::make_shared<Nonces>(), InjectorServiceLimits::production());
    auto queue = std::make_shared<Queue>();
    auto abortQueue = std::make_shared<Queue>();
    SessionID::Storage id{};
    auto service = InjectorService::make(core, std::make_shared<SelfTest>(), std::make_shared<Access>(), SessionID(id),
                                         queue, abortQueue);
    core->installWorkAvailableHandler([weak = std::weak_ptr<InjectorService>(service)] {
        if (auto s = weak.lock()) s->coreWorkAvailable();
    });

    std::vector<Outstanding> requests;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t kind = data[at++];
        switch (kind % 6) {
            case 0: {
                if (size - at < 2) break;
                const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
                at += 2;
                const std::size_t available = std::min(length, size - at);
                const auto frame = InjectorIPCCodec::decodeRequest(ByteView(data + at, available));
                at += available;
                if (!frame) break;
                Outstanding outstanding{frame->request().operation(),
                                        std::make_shared<std::vector<InjectorIPCResponse>>()};
                auto reply = [replies = outstanding.replies](InjectorIPCResponse r) { replies->push_back(r); };
                if (kind & 0x80) {
                    service->handle(frame->request(), std::move(reply));
                } else {
                    service->handleDecoded(frame->request(), available, std::move(reply));
                }
                requests.push_back(outstanding);
                break;
            }
            case 1:
                if (at < size) clock->nanoseconds += std::uint64_t{data[at++]} * 10'000'000;
                break;
            case 2: service->controllerDidDisconnect(); break;
            case 3: queue->runOne(); break;
            case 4:
                if (auto callback = std::exchange(watchdog->callback, nullptr)) callback();
                break;
            case 5:
                while (abortQueue->runOne()) {
                }
                break;
        }
    }
    for (int round = 0; round < 1000 && (!queue->blocks.empty() || !abortQueue->blocks.empty()); ++round) {
        while (abortQueue->runOne()) {
        }
        while (queue->runOne()) {
        }
    }
    if (!queue->blocks.empty() || !abortQueue->blocks.empty()) __builtin_trap();  // the queues never ran dry

    for (const auto& r : requests) {
        if (r.replies->size() != 1) __builtin_trap();
        if (r.replies->front().operation() != r.operation) __builtin_trap();
    }
    return 0;
}
