// The application's injector client driven by whatever the helper and the transport may do:
// replies of every kind (decoded from frame bytes by the codec, or well-formed ones with a byte
// changed), failure codes, transport failures, losses of any generation, refused connects and
// disconnects, interleaved with commands of every kind and the passing of time. Whatever happens,
// every command completes exactly once (all of them by the final disconnect), the pending totals
// are the sums over the queue, and cleanup uncertainty is only cleared by a verified recovery.
//
// Input: a sequence of steps, each one byte of kind then its operands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "InputInjectionIPC/InjectorIPCCodec.hpp"
#include "VeltrinRuntime/Input/InjectorClient.hpp"
#include "tests/InputInjectionIPC/IPCTestValues.hpp"
#include "tests/VeltrinRuntime/Support/ScriptedInjectorClientTransport.hpp"
#include "tests/VeltrinRuntime/Support/SettableContinuousTimeSource.hpp"

namespace {

using namespace veltrin;
using namespace veltrin::ipc_test;
using veltrin::runtime_test::ScriptedInjectorClientTransport;
using veltrin::runtime_test::SettableContinuousTimeSource;

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    ByteView bytes(std::size_t count) {
        count = std::min(count, size_ - at_);
        ByteView view(data_ + at_, count);
        at_ += count;
        return view;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void require(bool condition) {
    if (!condition) std::abort();
}

struct Ledger {
    std::vector<bool> completed;
    bool sawRecoveryVerified = false;

    InjectorClient::Completion next() {
        const std::size_t index = completed.size();
        completed.push_back(false);
        return [this, index](InjectorClientResult result) {
            require(!completed[index]);  // exactly once
            completed[index] = true;
            if (result && result->kind() == InjectorClientReceipt::Case::recoveryVerified) sawRecoveryVerified = true;
        };
    }
};

LeaseFenceIdentity pickFence(std::uint8_t b) { return fence(1 + (b & 1), 1 + ((b >> 1) & 1), (b & 4) ? 9 : 7); }

void enqueue(InjectorClient& client, Reader& in, Ledger& ledger) {
    const std::uint8_t kind = in.byte() % 10;
    const std::uint8_t a = in.byte();
    auto completion = ledger.next();
    switch (kind) {
    case 0: client.connect(completion); break;
    case 1: client.bindControllerSession(session((a & 1) ? 9 : 7), completion); break;
    case 2: client.sendReliableBatch(keyBatch(a % 130, 1 + in.byte(), pickFence(in.byte())), completion); break;
    case 3: {
        auto m = MotionSnapshot::make(pickFence(in.byte()), InputStateVersion(a % 8),
                                      MotionSnapshotSequence::make(1 + in.byte()).value(), pointer(a, 1), std::nullopt);
        client.sendMotionSnapshot(ReceivedMotionSnapshot{m.value(), ContinuousInstant{maxU64}}, completion);
        break;
    }
    case 4: client.sendPointerBarrier(pointerBarrier(), completion); break;
    case 5: client.sendScrollBoundary(scrollBoundary(), completion); break;
    case 6: client.arm(pickFence(a), ContinuousInstant{std::uint64_t{in.byte()} * 100'000'000}, completion); break;
    case 7: client.close(completion); break;
    case 8: client.runSelfTest(a & 1, completion); break;
    default: client.recover(a & 1, completion); break;
    }
}

// A reply to the request in flight: decoded from bytes of the input, or the well-formed one with
// one byte changed, or the well-formed one as it is.
std::optional<InjectorIPCResponse> makeReply(const InjectorIPCRequest& request, Reader& in) {
    const std::uint8_t how = in.byte() % 4;
    const InjectorIPCStatus status{session(in.byte() & 1 ? 0xAB : 0xAC), InjectorIPCServicePhase::idle,
                                   false, (in.byte() & 3) == 0, static_cast<std::uint16_t>(2 + in.byte() % 3)};
    const auto accepting = ScriptedInjectorClientTransport::acceptingResponse(request, status);
    if (how == 0) return accepting;
    if (how == 1) {
        const auto code = injectorIPCFailureCode(1 + in.byte() % 13);
        return InjectorIPCResponse::failure(request.operation(), *code);
    }
    Bytes frame;
    if (how == 2) {
        frame = InjectorIPCCodec::encode(InjectorIPCResponseFrame::make(1, accepting).value()).value();
        if (!frame.empty()) {
            const std::size_t at = (std::size_t{in.byte()} << 8 | in.byte()) % frame.size();
            frame[at] ^= static_cast<std::uint8_t>(1 + in.byte() % 255);
        }
    } else {
        const auto bytes = in.bytes(in.byte());
        frame.assign(bytes.begin(), bytes.end());
    }
    auto decoded = InjectorIPCCodec::decodeResponse(frame);
    if (!decoded) return std::nullopt;
    return decoded->response();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    auto transport = std::make_shared<ScriptedInjectorClientTransport>();
    auto clock = std::make_shared<SettableContinuousTimeSource>();
    auto client = InjectorClient::make(transport, clock);
    Ledger ledger;
    ledger.completed.reserve(size);

    while (!in.done()) {
        const bool uncertainBefore = client->snapshot().cleanupUncertain;
        ledger.sawRecoveryVerified = false;
        switch (in.byte() % 12) {
        case 0:
        case 1:
        case 2: enqueue(*client, in, ledger); break;
        case 3:
        case 4: {
            if (auto request = transport->outstandingRequest()) {
                if (auto reply = makeReply(*request, in)) transport->reply(*reply);
            }
            break;
        }
        case 5: {
            const auto error = static_cast<InjectorIPCClientError>(in.byte() % 12);
            if (in.byte() & 1) {
                transport->failRequest(error);
            } else {
                transport->reply(InjectorIPCClientResult(std::unexpected(error)));
            }
            break;
        }
        case 6: transport->loseConnection(); break;
        case 7: transport->reportLoss(transport->generation() + in.byte() % 3 - 1); break;
        case 8: transport->refuseNextConnect(static_cast<InjectorIPCClientError>(in.byte() % 12)); break;
        case 9: (in.byte() & 1) ? client->disconnect()
                                : void(client->disconnectHelperIfSafelyIdle(session(0xAB), 3));
                break;
        case 10: clock->set(std::uint64_t{in.byte()} * 100'000'000); break;
        default: transport->setGeneration(in.byte() % 4); break;
        }
        require(client->pendingTotalsConsistentForTesting());
        if (uncertainBefore && !client->snapshot().cleanupUncertain) require(ledger.sawRecoveryVerified);
    }

    client->disconnect();
    for (bool done : ledger.completed) require(done);
    return 0;
}
