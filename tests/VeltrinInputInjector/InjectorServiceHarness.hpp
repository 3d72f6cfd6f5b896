#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "InjectorCoreFakes.hpp"
#include "InputInjectionIPC/InjectorIPCCodec.hpp"
#include "InputInjectionIPC/InjectorIPCFrames.hpp"
#include "VeltrinInputInjector/InjectorService.hpp"

namespace veltrin {
inline void PrintTo(const InjectorIPCResponse& r, std::ostream* os) {
    *os << r.description();
    if (const auto* failure = std::get_if<InjectorIPCResponse::Failure>(&r.value)) {
        *os << " failure " << description(failure->code);
    }
}
}  // namespace veltrin

namespace veltrin::test {

// A serial queue the test runs by hand, block by block.
class ManualServiceQueue final : public InjectorServiceQueue {
public:
    void async(std::function<void()> block) override { blocks.push_back(std::move(block)); }
    // Runs the oldest block; false when there is none.
    bool runOne() {
        if (blocks.empty()) return false;
        auto block = std::move(blocks.front());
        blocks.pop_front();
        block();
        return true;
    }
    // Runs blocks (also those scheduled meanwhile) until none is left.
    void runAll() {
        for (int i = 0; i < 100000 && runOne(); ++i) {
        }
    }
    std::deque<std::function<void()>> blocks;
};

// A watchdog that records arms and can run a hook inside arm() (the core calls it
// under its own lock, in the middle of an arm).
class HookWatchdog final : public InjectorWatchdog {
public:
    void arm(ContinuousInstant deadline, Callback callback) override {
        this->deadline = deadline;
        this->callback = std::move(callback);
        if (onArm) std::exchange(onArm, nullptr)();
    }
    void cancel() override { callback = nullptr; }
    std::optional<ContinuousInstant> deadline;
    Callback callback;
    std::function<void()> onArm;
};

class ScriptedSelfTest final : public InjectorServiceSelfTesting {
public:
    InjectionSelfTestResult run(bool requestPermissionIfNeeded) override {
        requests.push_back(requestPermissionIfNeeded);
        return script(requestPermissionIfNeeded);
    }
    std::function<InjectionSelfTestResult(bool)> script;
    std::vector<bool> requests;
};

// Preflight answers from a list (the last one repeats); requests are counted.
class ScriptedPostEventAccess final : public InjectorServicePostEventAccessChecking {
public:
    bool preflightPostEventAccess() override {
        ++preflights;
        if (answers.size() > 1) {
            const bool answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return answers.empty() ? true : answers.front();
    }
    bool requestPostEventAccess() override {
        ++requests;
        return true;
    }
    std::deque<bool> answers;
    int preflights = 0;
    int requests = 0;
};

template <typename Case>
bool isCase(const InjectorIPCResponse& response) {
    return std::holds_alternative<Case>(response.value);
}

// Every response a request received, in order.
using Replies = std::shared_ptr<std::vector<InjectorIPCResponse>>;

// The request service over a real core with fake sink, clock, watchdog and nonces,
// and two queues the test runs by hand.
struct ServiceHarness {
    ServiceHarness()
        : clock(std::make_shared<SteppingClock>()),
          sink(std::make_shared<RecordingSink>()),
          watchdog(std::make_shared<HookWatchdog>()),
          nonces(std::make_shared<ListNonceSource>()),
          core(std::make_shared<InjectorServiceCore>(clock, sink, watchdog, nonces,
                                                     InjectorServiceLimits::production())),
          selfTest(std::make_shared<ScriptedSelfTest>()),
          access(std::make_shared<ScriptedPostEventAccess>()),
          queue(std::make_shared<ManualServiceQueue>()),
          abortQueue(std::make_shared<ManualServiceQueue>()),
          service(InjectorService::make(core, selfTest, access, session(0xA5), queue, abortQueue)) {
        core->installWorkAvailableHandler([weak = std::weak_ptr(service)] {
            if (auto s = weak.lock()) s->coreWorkAvailable();
        });
    }

    Replies send(InjectorIPCRequest request) {
        auto replies = std::make_shared<std::vector<InjectorIPCResponse>>();
        service->handle(std::move(request), [replies](InjectorIPCResponse r) { replies->push_back(std::move(r)); });
        return replies;
    }
    // Sends and runs both queues until they are empty; the one reply expected.
    InjectorIPCResponse call(InjectorIPCRequest request) {
        auto replies = send(std::move(request));
        settle();
        if (replies->size() != 1) throw std::logic_error("expected exactly one reply");
        return replies->front();
    }
    void settle() {
        for (int i = 0; i < 100 && (!queue->blocks.empty() || !abortQueue->blocks.empty()); ++i) {
            abortQueue->runAll();
            queue->runAll();
        }
    }
    // Start-up drained and the controller of `sessionFill` bound.
    void bound(std::uint8_t sessionFill = 1) {
        settle();
        sink->effects.clear();
        if (call(InjectorIPCRequest::beginControllerSession(session(sessionFill))) !=
            InjectorIPCResponse::controllerSessionBound(true)) {
            throw std::logic_error("the harness could not bind");
        }
    }
    // Bound and armed with `leaseFence` for 500 ms.
    void armed(const LeaseFenceIdentity& leaseFence) {
        bound(leaseFence.sessionID.bytes()[0]);
        if (!isCase<InjectorIPCResponse::Armed>(call(arm(leaseFence)))) {
            throw std::logic_error("the harness could not arm");
        }
        sink->effects.clear();
    }
    InjectorIPCRequest arm(const LeaseFenceIdentity& leaseFence, std::uint64_t milliseconds = 500) const {
        return InjectorIPCRequest::arm(leaseFence, clock->in(milliseconds).nanoseconds);
    }
    InjectorIPCStatus status() {
        return std::get<InjectorIPCResponse::Status>(call(InjectorIPCRequest::status()).value).status;
    }

    std::shared_ptr<SteppingClock> clock;
    std::shared_ptr<RecordingSink> sink;
    std::shared_ptr<HookWatchdog> watchdog;
    std::shared_ptr<ListNonceSource> nonces;
    std::shared_ptr<InjectorServiceCore> core;
    std::shared_ptr<ScriptedSelfTest> selfTest;
    std::shared_ptr<ScriptedPostEventAccess> access;
    std::shared_ptr<ManualServiceQueue> queue;
    std::shared_ptr<ManualServiceQueue> abortQueue;
    std::shared_ptr<InjectorService> service;
};

inline InjectorIPCResponse failure(InjectorIPCOperation operation, InjectorIPCFailureCode code) {
    return InjectorIPCResponse::failure(operation, code);
}

// `count` key events of `leaseFence` from sequence and version `first`: downs and
// ups of key 10 + i/2 taking turns, so nothing is held at the end of an even count.
inline std::vector<TaggedInputEvent> keyEvents(const LeaseFenceIdentity& leaseFence, std::uint64_t first,
                                               std::size_t count) {
    std::vector<TaggedInputEvent> events;
    for (std::size_t i = 0; i < count; ++i) {
        const auto code = static_cast<std::uint16_t>(10 + (i / 2) % 100);
        events.push_back(tagged(leaseFence, first + i, first + i, i % 2 == 0 ? keyDown(code) : keyUp(code)));
    }
    return events;
}

// The bytes a request is charged: its whole frame with request ID 1.
inline std::int64_t frameBytes(const InjectorIPCRequest& request) {
    return static_cast<std::int64_t>(
        InjectorIPCCodec::encode(must(InjectorIPCRequestFrame::make(1, request))).value().size());
}

}  // namespace veltrin::test
