#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "InputInjectionIPC/InjectorClientTransport.hpp"
#include "InputInjectionIPC/InjectorIPCResponse.hpp"
#include "InputInjectionIPC/InjectorIPCResults.hpp"

namespace veltrin::runtime_test {

// A transport to the helper whose replies, losses and connect results the test gives, from any
// thread. It refuses what the real one refuses: a second connection (alreadyConnected), a request
// without a connection (notConnected) and a second request in flight (requestInFlight), each
// completed at once. Completions and the loss handler never run under its lock.
class ScriptedInjectorClientTransport final : public InjectorClientTransport {
public:
    // Answers a request at once, from inside send or connectTrackingLoss, when it returns a result.
    using Responder = std::function<std::optional<InjectorIPCClientResult>(const InjectorIPCRequest&)>;

    void installConnectionLossHandler(LossHandler handler) override {
        std::lock_guard lock(lock_);
        lossHandler_ = std::move(handler);
    }

    std::expected<void, InjectorIPCClientError> connectTrackingLoss(ConnectCompletion completion) override {
        std::uint64_t generation;
        {
            std::lock_guard lock(lock_);
            if (connectRefusal_) return std::unexpected(*std::exchange(connectRefusal_, std::nullopt));
            if (connected_) return std::unexpected(InjectorIPCClientError::alreadyConnected);
            generation = ++generation_;
            connected_ = true;
        }
        send(InjectorIPCRequest::status(),
             [generation, completion = std::move(completion)](InjectorIPCClientResult result) {
                 completion(generation, std::move(result));
             });
        return {};
    }

    void send(InjectorIPCRequest request, Completion completion) override {
        std::optional<InjectorIPCClientResult> answer;
        Responder responder;
        {
            std::lock_guard lock(lock_);
            if (!connected_) {
                answer = std::unexpected(InjectorIPCClientError::notConnected);
            } else if (outstanding_) {
                answer = std::unexpected(InjectorIPCClientError::requestInFlight);
            } else {
                requests_.push_back(request);
                responder = responder_;
                if (!responder) outstanding_ = Outstanding{request, std::move(completion)};
            }
        }
        if (!answer && !responder) {
            changed_.notify_all();
            return;
        }
        if (!answer) answer = responder(request);
        if (answer) {
            completion(std::move(*answer));
            return;
        }
        {
            std::lock_guard lock(lock_);
            outstanding_ = Outstanding{std::move(request), std::move(completion)};
        }
        changed_.notify_all();
    }

    // Closes the connection; the request in flight completes with transportFailed; no loss notice.
    void disconnect() override {
        std::optional<Outstanding> outstanding;
        {
            std::lock_guard lock(lock_);
            connected_ = false;
            ++disconnectCount_;
            outstanding = std::exchange(outstanding_, std::nullopt);
        }
        if (outstanding) outstanding->completion(std::unexpected(InjectorIPCClientError::transportFailed));
    }

    // MARK: Script

    void setResponder(Responder responder) {
        std::lock_guard lock(lock_);
        responder_ = std::move(responder);
    }

    // The next connectTrackingLoss fails with `error`.
    void refuseNextConnect(InjectorIPCClientError error) {
        std::lock_guard lock(lock_);
        connectRefusal_ = error;
    }

    // The next connection gets generation `generation + 1`, as a transport that counted elsewhere.
    void setGeneration(std::uint64_t generation) {
        std::lock_guard lock(lock_);
        generation_ = generation;
    }

    // Answers the request in flight with `result`, leaving the connection up; false when none is.
    bool reply(InjectorIPCClientResult result) {
        std::optional<Outstanding> outstanding;
        {
            std::lock_guard lock(lock_);
            outstanding = std::exchange(outstanding_, std::nullopt);
        }
        if (!outstanding) return false;
        outstanding->completion(std::move(result));
        return true;
    }
    bool reply(InjectorIPCResponse response) { return reply(InjectorIPCClientResult(std::move(response))); }

    // As the real transport fails a request it cannot trust (time-out, malformed reply): the
    // connection is torn down and reported lost, then the request fails with `error`.
    bool failRequest(InjectorIPCClientError error) {
        std::optional<Outstanding> outstanding;
        std::optional<std::uint64_t> lost;
        LossHandler handler;
        {
            std::lock_guard lock(lock_);
            outstanding = std::exchange(outstanding_, std::nullopt);
            if (!outstanding) return false;
            if (connected_) lost = generation_;
            connected_ = false;
            handler = lossHandler_;
        }
        if (lost && handler) handler(*lost);
        outstanding->completion(std::unexpected(error));
        return true;
    }

    // The connection drops: the loss notice, then the request in flight fails with transportFailed.
    void loseConnection() {
        std::optional<Outstanding> outstanding;
        LossHandler handler;
        std::uint64_t generation;
        {
            std::lock_guard lock(lock_);
            if (!connected_) return;
            connected_ = false;
            generation = generation_;
            outstanding = std::exchange(outstanding_, std::nullopt);
            handler = lossHandler_;
        }
        if (handler) handler(generation);
        if (outstanding) outstanding->completion(std::unexpected(InjectorIPCClientError::transportFailed));
    }

    // A bare loss notice for any generation, stale or not; nothing else changes.
    void reportLoss(std::uint64_t generation) {
        LossHandler handler;
        {
            std::lock_guard lock(lock_);
            handler = lossHandler_;
        }
        if (handler) handler(generation);
    }

    std::optional<InjectorIPCRequest> outstandingRequest() const {
        std::lock_guard lock(lock_);
        if (!outstanding_) return std::nullopt;
        return outstanding_->request;
    }

    // Waits up to `timeout` for a request in flight.
    std::optional<InjectorIPCRequest> waitForRequest(std::chrono::milliseconds timeout) const {
        std::unique_lock lock(lock_);
        if (!changed_.wait_for(lock, timeout, [&] { return outstanding_.has_value(); })) return std::nullopt;
        return outstanding_->request;
    }

    std::vector<InjectorIPCRequest> requests() const {
        std::lock_guard lock(lock_);
        return requests_;
    }
    std::uint64_t generation() const {
        std::lock_guard lock(lock_);
        return generation_;
    }
    bool isConnected() const {
        std::lock_guard lock(lock_);
        return connected_;
    }
    int disconnectCount() const {
        std::lock_guard lock(lock_);
        return disconnectCount_;
    }

    // The helper's success reply to `request`, matching it in every field the client checks.
    static InjectorIPCResponse acceptingResponse(const InjectorIPCRequest& request, const InjectorIPCStatus& status) {
        using R = InjectorIPCRequest;
        using A = InjectorIPCResponse;
        return std::visit(
            [&](const auto& r) -> A {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, R::Status>) {
                    return A::status(status);
                } else if constexpr (std::is_same_v<T, R::BeginControllerSession>) {
                    return A::controllerSessionBound(true);
                } else if constexpr (std::is_same_v<T, R::Arm>) {
                    return A::armed(InjectorIPCArmResult::armed, r.fence);
                } else if constexpr (std::is_same_v<T, R::ReliableBatch>) {
                    return A::batchAccepted(InjectorIPCBatchResult::make(r.events.front().fence,
                                                                         r.events.back().sequence,
                                                                         static_cast<std::uint16_t>(r.events.size()))
                                                .value());
                } else if constexpr (std::is_same_v<T, R::RequestClose>) {
                    return A::closed(CleanupResult::clean);
                } else if constexpr (std::is_same_v<T, R::BeginRecoverySweep>) {
                    return A::recoverySweepFinished(CleanupResult::clean);
                } else if constexpr (std::is_same_v<T, R::HandleWake>) {
                    return A::wakeHandled();
                } else if constexpr (std::is_same_v<T, R::RunSelfTest>) {
                    return A::selfTest(InjectorIPCSelfTestResult::passed);
                } else if constexpr (std::is_same_v<T, R::PointerBarrier>) {
                    const auto& op = r.operation;
                    return A::pointerBarrierAccepted(InjectorIPCPointerBarrierReceipt{
                        op.event().fence, op.event().sequence, op.closure().inputStateVersion(),
                        op.closure().watermark()});
                } else if constexpr (std::is_same_v<T, R::ScrollBoundary>) {
                    const auto& op = r.operation;
                    return A::scrollBoundaryAccepted(InjectorIPCScrollBoundaryReceipt{
                        op.event().fence, op.event().sequence, op.event().inputStateVersion,
                        op.closure().watermark()});
                } else if constexpr (std::is_same_v<T, R::MotionSnapshot>) {
                    const auto& s = r.snapshot.snapshot;
                    return A::motionAccepted(
                        InjectorIPCMotionReceipt::make(s.fence(), s.inputStateVersion(), MotionWatermark(s.sequence()))
                            .value());
                } else {
                    return A::postEventAccess(InjectorIPCPostEventAccessResult::granted);
                }
            },
            request.value);
    }

private:
    struct Outstanding {
        InjectorIPCRequest request;
        Completion completion;
    };

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    LossHandler lossHandler_;
    Responder responder_;
    std::optional<InjectorIPCClientError> connectRefusal_;
    bool connected_ = false;
    std::uint64_t generation_ = 0;
    std::optional<Outstanding> outstanding_;
    std::vector<InjectorIPCRequest> requests_;
    int disconnectCount_ = 0;
};

}  // namespace veltrin::runtime_test
