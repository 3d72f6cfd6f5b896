// The byte stream a stranger sends to the host's link port, through the framed connection
// into the host's session driver: any bytes end the connection exactly once, never bring
// the link up without the key, and never crash. One loopback connection per input.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>

#include <asio/ip/tcp.hpp>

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

struct Rig {
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("fuzz.link");
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    std::uint16_t port = 0;

    Rig() {
        queue->sync([this] {
            acceptor = std::make_unique<asio::ip::tcp::acceptor>(
                queue->context(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
            port = acceptor->local_endpoint().port();
        });
    }
};

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return;  // the host closed: the rest does not matter
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0) std::abort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(rig.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();

    const auto digest = crypto::sha256(ByteView(data, size));
    auto key = std::make_shared<DigestKey>(Bytes(digest.begin(), digest.end()));
    auto ended = std::make_shared<std::promise<void>>();
    auto closes = std::make_shared<int>(0);
    std::shared_ptr<V2Handshaker> driver;
    rig.queue->sync([&] {
        asio::ip::tcp::socket server(rig.queue->context());
        rig.acceptor->accept(server);
        HandshakeMachine machine(PeerRole::host, *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555"),
                                 {CredentialOffer::stored(CredentialOffer::credentialTag(Bytes(32, 0x5c)))},
                                 Bytes(HelloV2::nonceSize, 7), std::nullopt);
        driver = V2Handshaker::make(FrameConnection::accepted(std::move(server)), std::move(machine), 1, 2.0,
                                    rig.queue, [] { return 0.0; }, key, key, LinkCapabilities::supportedMask,
                                    std::make_shared<HandshakeAttemptTicket>());
        driver->isCurrent = [] { return true; };
        driver->onLinkUp = [](const LinkSessionContext&) { std::abort(); };  // nobody has this input's key
        driver->onClose = [ended, closes](LinkFailure) {
            if (++*closes > 1) std::abort();
            ended->set_value();
        };
        driver->start();
    });
    writeAll(client, data, size);
    ::shutdown(client, SHUT_WR);
    // The end of the stream ends the connection (or its 2 s deadline does).
    if (ended->get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready) std::abort();
    rig.queue->sync([&] {
        driver->teardown();
        driver.reset();
    });
    ::close(client);
    return 0;
}
