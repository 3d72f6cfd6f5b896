// Link crypto costs: sealed records both ways, motion envelopes at the
// smallest and largest datagram, and one whole in-memory handshake.
// Goals: a small record seal+open in about a microsecond; a handshake (both
// sides) in well under a millisecond of CPU.
#include <benchmark/benchmark.h>

#include "PeerLink/Handshake.hpp"
#include "PeerLink/HandshakeMachine.hpp"

namespace {

using namespace veltrin;

const Bytes kPsk(32, 0x5c);
const Bytes kSessionID(32, 0x22);

void BM_RecordSealOpen(benchmark::State& state) {
    SecureChannel host(kPsk, kSessionID, true);
    SecureChannel satellite(kPsk, kSessionID, false);
    const Bytes plaintext(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        auto record = host.seal(plaintext);
        auto opened = satellite.open(*record);
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordSealOpen)->Arg(64)->Arg(65536);

// Argument: the whole datagram size (30-byte header, 24 bytes of envelope overhead).
void BM_MotionSealOpen(benchmark::State& state) {
    auto host = SessionKeyExporter::make(kPsk, kSessionID, Bytes(32, 3), PeerRole::host, 0, 0).value();
    auto satellite = SessionKeyExporter::make(kPsk, kSessionID, Bytes(32, 3), PeerRole::satellite, 0, 0).value();
    const MotionAuthenticationContext context{1, Bytes(28, 4), 5};
    const Bytes payload(static_cast<std::size_t>(state.range(0)) - 54, 0x5a);
    for (auto _ : state) {
        auto envelope = host->sealMotion(payload, context);
        auto opened = satellite->openMotion(*envelope, context);
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_MotionSealOpen)->Arg(54)->Arg(1200);

template <typename T>
T take(std::vector<HandshakeEffect>& effects, std::size_t index) {
    return std::get<T>(std::move(effects.at(index)));
}

void BM_HandshakeBothSides(benchmark::State& state) {
    const auto offer = CredentialOffer::stored(CredentialOffer::credentialTag(kPsk));
    const PeerID hostID = *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555");
    const PeerID satelliteID = *PeerID::fromUuidString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
    namespace E = handshakeeffect;
    for (auto _ : state) {
        HandshakeMachine host(PeerRole::host, hostID, {offer}, *Handshake::randomBytes(16), std::nullopt);
        HandshakeMachine satellite(PeerRole::satellite, satelliteID, {offer}, *Handshake::randomBytes(16), hostID);
        auto hostHello = host.start();
        auto satelliteHello = satellite.start();
        auto hostRequest = host.receiveHelloFrame(take<E::SendHello>(satelliteHello, 0).bytes);
        auto satelliteRequest = satellite.receiveHelloFrame(take<E::SendHello>(hostHello, 0).bytes);
        auto hostFinished = host.provideCredential(CredentialMaterial{SecretBytes(kPsk), "c"},
                                                   take<E::CredentialRequired>(hostRequest, 0).request.requestID);
        auto satelliteFinished =
            satellite.provideCredential(CredentialMaterial{SecretBytes(kPsk), "c"},
                                        take<E::CredentialRequired>(satelliteRequest, 0).request.requestID);
        auto hostCommit = host.receiveFrame(take<E::SendFinished>(satelliteFinished, 0).record, 0);
        auto satelliteCommit = satellite.receiveFrame(take<E::SendFinished>(hostFinished, 0).record, 0);
        auto hostUp = host.peerCommitCompleted(true);
        auto satelliteUp = satellite.peerCommitCompleted(true);
        if (!std::holds_alternative<E::LinkUp>(hostUp.at(0)) ||
            !std::holds_alternative<E::LinkUp>(satelliteUp.at(0))) {
            state.SkipWithError("handshake failed");
            break;
        }
        benchmark::DoNotOptimize(hostCommit);
        benchmark::DoNotOptimize(satelliteCommit);
    }
}
BENCHMARK(BM_HandshakeBothSides);

}  // namespace
