// A handshake machine fed by a hostile peer: the input is a script of
// operations (hello frame, later frames, credential and commit answers,
// deadline). The machine never crashes, reports at most one close, and says
// nothing more once closed.
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "PeerLink/HandshakeMachine.hpp"
#include "Toolkit/Crypto.hpp"

using namespace veltrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader script(ByteView(data, size));
    // The key per input (a digest of it), so no input can carry a peer's
    // genuine handshake learned from earlier runs.
    const auto digest = crypto::sha256(ByteView(data, size));
    const Bytes psk(digest.begin(), digest.end());
    const auto role = (size % 2 == 0) ? PeerRole::host : PeerRole::satellite;
    HandshakeMachine machine(role, *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555"),
                             {CredentialOffer::stored(CredentialOffer::credentialTag(psk))}, Bytes(16, 7),
                             std::nullopt);
    int closes = 0;
    bool linked = false;
    auto apply = [&](std::vector<HandshakeEffect> effects) {
        if (machine.state() == HandshakeMachine::State::closed && closes > 0 && !effects.empty()) std::abort();
        for (const auto& effect : effects) {
            if (std::holds_alternative<handshakeeffect::Close>(effect)) ++closes;
            if (std::holds_alternative<handshakeeffect::LinkUp>(effect)) linked = true;
        }
        if (closes > 1) std::abort();
    };

    apply(machine.start());
    while (auto op = script.u8()) {
        switch (*op % 6) {
            case 0:
            case 1: {
                auto length = script.u16();
                if (!length) return 0;
                auto body = script.raw(std::min<std::size_t>(*length, script.remaining()));
                if (*op % 6 == 0) {
                    apply(machine.receiveHelloFrame(*body));
                } else {
                    apply(machine.receiveFrame(*body, static_cast<double>(*length)));
                }
                break;
            }
            case 2: {
                auto requestID = script.u8();
                if (!requestID) return 0;
                apply(machine.provideCredential(CredentialMaterial{SecretBytes(psk), "fuzz"}, *requestID));
                break;
            }
            case 3:
                apply(machine.provideCredential(std::unexpected(LinkFailure::commitFailed), 1));
                break;
            case 4:
                apply(machine.peerCommitCompleted((*op & 0x80) != 0));
                break;
            case 5:
                apply(machine.deadlineExpired());
                break;
        }
    }
    // Nobody without the key can bring the link up.
    if (linked) std::abort();
    return 0;
}
