// The byte stream a stranger sends to the host's link port, through the framed connection
// into the host's session driver: any bytes end the connection exactly once, never bring
// the link up without the key, and never crash. The connection is in memory and the driver's
// queue runs inline on a clock of its own, so no input depends on timing.
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "MemoryByteStream.hpp"
#include "PeerLink/V2Handshaker.hpp"
#include "Toolkit/Crypto.hpp"
#include "Toolkit/SerialQueue.hpp"

using namespace veltrin;

namespace {

// Answers every request with the input's own key, which no input can know beforehand.
class DigestKey final : public HandshakeCredentialProvider, public PeerCommitStore {
public:
    explicit DigestKey(Bytes psk) : psk_(std::move(psk)) {}
    void prepareCredential(const CredentialRequest&, HandshakeCredentialProvider::Completion completion) override {
        completion(CredentialMaterial{SecretBytes(psk_), "fuzz"});
    }
    void commit(const AuthenticatedPeerCommit&, PeerCommitStore::Completion completion) override { completion(true); }

private:
    Bytes psk_;
};

bool runInline(std::string, std::function<void()> work) {
    work();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto queue = std::make_shared<SerialQueue>("fuzz.link", SerialQueue::Manual{});
    auto stream = std::make_shared<MemoryByteStream>(*queue);
    const auto digest = crypto::sha256(ByteView(data, size));
    auto key = std::make_shared<DigestKey>(Bytes(digest.begin(), digest.end()));
    int closes = 0;
    std::shared_ptr<V2Handshaker> driver;
    queue->sync([&] {
        HandshakeMachine machine(PeerRole::host, *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555"),
                                 {CredentialOffer::stored(CredentialOffer::credentialTag(Bytes(32, 0x5c)))},
                                 Bytes(HelloV2::nonceSize, 7), std::nullopt);
        driver = V2Handshaker::make(FrameConnection::over(stream), std::move(machine), 1, 2.0, queue,
                                    [] { return 0.0; }, key, key, LinkCapabilities::supportedMask,
                                    std::make_shared<HandshakeAttemptTicket>());
        driver->runOffLink = runInline;
        driver->isCurrent = [] { return true; };
        driver->onLinkUp = [](const LinkSessionContext&) { std::abort(); };  // nobody has this input's key
        driver->onClose = [&closes](LinkFailure) {
            if (++closes > 1) std::abort();
        };
        driver->start();
    });
    stream->deliver(ByteView(data, size));
    stream->endIncoming();
    queue->runUntilIdle();
    // The end of the stream ends the connection, or the handshake's 2 s deadline does.
    if (closes == 0) queue->advance(std::chrono::seconds(3));
    if (closes != 1) std::abort();
    queue->sync([&] {
        driver->teardown();
        driver.reset();
    });
    return 0;
}
