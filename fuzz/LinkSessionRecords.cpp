// What a paired computer sends once the handshake is done: records sealed with the session's
// key reach the host's session driver, which decodes them and dispatches capabilities, the
// motion lane's offer, ready and health, gaze and pings, and every other control message
// through the endpoint's delivery. A buggy or compromised peer must never crash it, and the
// connection ends exactly once. One connection in memory and one handshake per input; the
// driver's queue runs inline on a clock of its own, so no input depends on timing.
//
// The input is records, each a 16-bit big-endian length and that many plaintext bytes; 32
// bytes of 0x5a in one stand for the session's identifier, which no input can know beforehand.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "MemoryByteStream.hpp"
#include "PeerLink/ControlCodec.hpp"
#include "PeerLink/LinkEndpointSubmissions.hpp"
#include "PeerLink/V2Handshaker.hpp"
#include "Toolkit/SerialQueue.hpp"

using namespace veltrin;

namespace {

const Bytes psk(32, 0x5c);
const CredentialOffer offer = CredentialOffer::stored(CredentialOffer::credentialTag(psk));
const PeerID hostID = *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555");
const PeerID satelliteID = *PeerID::fromUuidString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
constexpr std::uint8_t sessionPlaceholder = 0x5a;

// Both ends hold the same key and accept every commit.
class SharedKey final : public HandshakeCredentialProvider, public PeerCommitStore {
public:
    void prepareCredential(const CredentialRequest&, HandshakeCredentialProvider::Completion completion) override {
        completion(CredentialMaterial{SecretBytes(psk), "fuzz"});
    }
    void commit(const AuthenticatedPeerCommit&, PeerCommitStore::Completion completion) override { completion(true); }
};

// The satellite's end, played on the fuzzer's thread, which also runs the host's queue.
class Satellite {
public:
    Satellite(std::shared_ptr<MemoryByteStream> stream, SerialQueue& queue)
        : stream_(std::move(stream)), queue_(queue),
          machine_(PeerRole::satellite, satelliteID, {offer}, Bytes(HelloV2::nonceSize, 3), hostID) {}

    bool handshake() {
        apply(machine_.start());
        bool helloReceived = false;
        while (!session_ && !failed_) {
            auto frame = readFrame();
            if (!frame) return false;
            apply(helloReceived ? machine_.receiveFrame(*frame, 0) : machine_.receiveHelloFrame(*frame));
            helloReceived = true;
        }
        if (!session_) return false;
        // The host's first record (its capabilities) shows it has promoted the session, so
        // what follows reaches the dispatch, not the handshake's buffer.
        if (session_->bufferedAppFrames.empty()) {
            auto first = readFrame();
            if (!first || !session_->channel.open(*first)) return false;
        }
        return true;
    }

    void send(Bytes plaintext) {
        const auto& id = session_->sessionID;
        if (id.size() == 32) {
            const std::array<std::uint8_t, 32> placeholder = [] {
                std::array<std::uint8_t, 32> p{};
                p.fill(sessionPlaceholder);
                return p;
            }();
            for (auto at = plaintext.begin();
                 (at = std::search(at, plaintext.end(), placeholder.begin(), placeholder.end())) != plaintext.end();
                 at += 32)
                std::copy(id.begin(), id.end(), at);
        }
        auto record = session_->channel.seal(plaintext);
        if (!record) std::abort();
        writeFrame(*record);
    }

    // Ends what the satellite sends.
    void finish() { stream_->endIncoming(); }

private:
    void writeFrame(ByteView body) {
        ByteWriter writer(body.size() + 4);
        writer.u32(static_cast<std::uint32_t>(body.size()));
        writer.raw(body);
        stream_->deliver(writer.bytes());
    }

    // The host's next frame, once its queue has run out of work; none when it sent none.
    std::optional<Bytes> readFrame() {
        queue_.runUntilIdle();
        const Bytes written = stream_->takeWritten();
        received_.insert(received_.end(), written.begin(), written.end());
        if (received_.size() < 4) return std::nullopt;
        ByteReader reader(ByteView(received_).first(4));
        const std::size_t length = *reader.u32();
        if (received_.size() < 4 + length) return std::nullopt;
        Bytes body(received_.begin() + 4, received_.begin() + 4 + static_cast<std::ptrdiff_t>(length));
        received_.erase(received_.begin(), received_.begin() + 4 + static_cast<std::ptrdiff_t>(length));
        return body;
    }

    void apply(std::vector<HandshakeEffect> effects) {
        namespace E = handshakeeffect;
        for (auto& effect : effects) {
            if (auto* hello = std::get_if<E::SendHello>(&effect)) writeFrame(hello->bytes);
            if (auto* finished = std::get_if<E::SendFinished>(&effect)) writeFrame(finished->record);
            if (auto* required = std::get_if<E::CredentialRequired>(&effect)) {
                apply(machine_.provideCredential(CredentialMaterial{SecretBytes(psk), "fuzz"},
                                                 required->request.requestID));
            }
            if (std::get_if<E::PeerCommitRequired>(&effect)) apply(machine_.peerCommitCompleted(true));
            if (auto* up = std::get_if<E::LinkUp>(&effect)) session_.emplace(std::move(up->session));
            if (std::get_if<E::Close>(&effect)) failed_ = true;
        }
    }

    std::shared_ptr<MemoryByteStream> stream_;
    SerialQueue& queue_;
    Bytes received_;
    HandshakeMachine machine_;
    std::optional<AuthenticatedSession> session_;
    bool failed_ = false;
};

bool runInline(std::string, std::function<void()> work) {
    work();
    return true;
}

// Touches every field a handler would read, so a bad value shows under the sanitizers.
void consume(const ControlMessage& message) {
    (void)message.description();
    (void)message.sessionID();
    if (!ControlCodec::encode(message)) std::abort();  // what decoded encodes again
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto queue = std::make_shared<SerialQueue>("fuzz.link", SerialQueue::Manual{});
    static const auto key = std::make_shared<SharedKey>();
    auto stream = std::make_shared<MemoryByteStream>(*queue);
    int closes = 0;
    std::shared_ptr<V2Handshaker> driver;
    queue->sync([&] {
        HandshakeMachine machine(PeerRole::host, hostID, {offer}, Bytes(HelloV2::nonceSize, 7), std::nullopt);
        driver = V2Handshaker::make(FrameConnection::over(stream), std::move(machine), 1, 2.0, queue,
                                    [] { return 0.0; }, key, key, LinkCapabilities::supportedMask,
                                    std::make_shared<HandshakeAttemptTicket>());
        driver->runOffLink = runInline;
        driver->isCurrent = [] { return true; };
        driver->onClose = [&closes](LinkFailure) {
            if (++closes > 1) std::abort();
        };
        driver->onAppPayload = [](const Bytes& payload, double) {
            if (payload.empty()) std::abort();
        };
        driver->onControlPayload = [](const ControlMessage& message, double arrivalAtMs) {
            LinkEndpointSubmissions::deliverControl(
                message, arrivalAtMs, [](const ControlMessage& control, double) { consume(control); },
                [](const ReliableInputControl& item, double) { consume(ControlMessage::reliableInput(item)); });
        };
        driver->onMotionLaneStatus = [](const MotionLaneStatus&, double) {};
        driver->onMotionSnapshot = [](const ReceivedMotionSnapshot&, double) {};
        driver->start();
    });

    Satellite satellite(stream, *queue);
    if (!satellite.handshake()) std::abort();  // the same key on both ends always links
    ByteView rest(data, size);
    while (rest.size() >= 2) {
        const std::size_t length = std::min<std::size_t>((std::size_t(rest[0]) << 8) | rest[1], rest.size() - 2);
        satellite.send(Bytes(rest.begin() + 2, rest.begin() + 2 + static_cast<std::ptrdiff_t>(length)));
        rest = rest.subspan(2 + length);
    }
    satellite.finish();
    queue->runUntilIdle();
    // The end of the stream ends the session if nothing in it did.
    if (closes != 1) std::abort();
    queue->sync([&] {
        driver->teardown();
        driver.reset();
    });
    return 0;
}
