#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "InputInjectionIPC/IPCTestValues.hpp"
#include "VeltrinRuntime/Support/ScriptedInjectorClientTransport.hpp"
#include "VeltrinRuntime/Support/SettableContinuousTimeSource.hpp"
#include "VeltrinRuntime/Input/InjectorClient.hpp"

namespace veltrin::runtime_test {

inline InjectorIPCStatus idleStatus(std::uint16_t revision = 3, bool recoveryRequired = false) {
    return InjectorIPCStatus{ipc_test::session(0xAB), InjectorIPCServicePhase::idle, false, recoveryRequired, revision};
}

// Every completion, in the order it ran, by the label its command was given; a second run of one
// completion fails the test.
class CompletionLog {
public:
    InjectorClient::Completion operator()(std::string label) {
        auto ran = std::make_shared<bool>(false);
        return [this, label, ran](InjectorClientResult result) {
            std::lock_guard lock(lock_);
            EXPECT_FALSE(*ran) << label << " completed twice";
            *ran = true;
            order_.push_back(label);
            results_.insert_or_assign(label, std::move(result));
        };
    }

    bool has(const std::string& label) const {
        std::lock_guard lock(lock_);
        return results_.contains(label);
    }
    InjectorClientResult result(const std::string& label) const {
        std::lock_guard lock(lock_);
        auto found = results_.find(label);
        if (found == results_.end()) {
            ADD_FAILURE() << label << " has not completed";
            return std::unexpected(InjectorClientError::unexpectedResponse());
        }
        return found->second;
    }
    std::optional<InjectorClientError> error(const std::string& label) const {
        auto r = result(label);
        if (r) return std::nullopt;
        return r.error();
    }
    std::vector<std::string> order() const {
        std::lock_guard lock(lock_);
        return order_;
    }
    std::size_t count() const {
        std::lock_guard lock(lock_);
        return order_.size();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> order_;
    std::map<std::string, InjectorClientResult> results_;
};

inline const std::uint64_t farFuture = 1'000'000'000'000;

// A client over a scripted transport and a settable clock (1 s), with steps that bring it to a
// connected, bound and armed helper for fence() (session 7).
struct InjectorClientRig {
    std::shared_ptr<ScriptedInjectorClientTransport> transport = std::make_shared<ScriptedInjectorClientTransport>();
    std::shared_ptr<SettableContinuousTimeSource> clock = std::make_shared<SettableContinuousTimeSource>();
    std::shared_ptr<InjectorClient> client = InjectorClient::make(transport, clock);
    CompletionLog log;

    // Answers the request in flight as a well-behaved helper would.
    void answer(const InjectorIPCStatus& status = idleStatus()) {
        auto request = transport->outstandingRequest();
        ASSERT_TRUE(request) << "no request in flight";
        transport->reply(ScriptedInjectorClientTransport::acceptingResponse(*request, status));
    }

    void connect(const InjectorIPCStatus& status = idleStatus()) {
        client->connect(log("connect"));
        answer(status);
        ASSERT_TRUE(log.result("connect")) << "connect failed";
    }
    void bind(const SessionID& id = ipc_test::session(7)) {
        client->bindControllerSession(id, log("bind"));
        answer();
        ASSERT_TRUE(log.result("bind")) << "bind failed";
    }
    void armFence(const LeaseFenceIdentity& f = ipc_test::fence(), std::uint64_t expiresAt = farFuture) {
        client->arm(f, ContinuousInstant{expiresAt}, log("arm"));
        answer();
        ASSERT_TRUE(log.result("arm")) << "arm failed";
    }
    void armed() {
        connect();
        bind();
        armFence();
    }
    // Connected with cleanup uncertain (a status asking for recovery).
    void uncertain() { connect(idleStatus(3, true)); }
};

class InjectorClientTest : public ::testing::Test, public InjectorClientRig {};

}  // namespace veltrin::runtime_test

namespace veltrin::runtime_test {

// A motion snapshot of fence() at version 5 with sequence `sequence` and pointer total (dx, 20).
inline ReceivedMotionSnapshot motion(std::uint64_t sequence, std::int64_t dx = 10,
                                     const LeaseFenceIdentity& f = ipc_test::fence()) {
    return ReceivedMotionSnapshot{MotionSnapshot::make(f, InputStateVersion(5),
                                                       MotionSnapshotSequence::make(sequence).value(),
                                                       ipc_test::pointer(dx, 20), std::nullopt)
                                      .value(),
                                  ContinuousInstant{farFuture}};
}

// The encoded cost of one request, as the client counts it.
inline std::int64_t frameCost(const InjectorIPCRequest& request) {
    return static_cast<std::int64_t>(
        InjectorIPCCodec::encode(InjectorIPCRequestFrame::make(1, request).value()).value().size());
}

}  // namespace veltrin::runtime_test
