#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "PeerLink/CredentialOffer.hpp"
#include "PeerLink/HandshakeTranscript.hpp"
#include "PeerLink/HelloProof.hpp"
#include "PeerLink/HelloV2.hpp"
#include "PeerLink/SecureChannel.hpp"
#include "PeerLink/SessionKeyExporter.hpp"

// Known answers for the link's byte layouts and key derivations. The expected values
// were computed once, apart from this code, by a short Python script written from the
// layouts alone (hashlib for SHA-256, the `cryptography` package for HKDF-SHA256 and
// ChaCha20-Poly1305) with the link's fixed labels; a change here breaks every installed
// peer.

namespace veltrin {
namespace {

std::string hex(ByteView bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

const PeerID kHostID = *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555");
const PeerID kSatelliteID = *PeerID::fromUuidString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
const CredentialOffer kStored = CredentialOffer::stored(Bytes(16, 0xa0));
const Bytes kPsk(32, 0x5c);

CredentialOffer bootstrapB0() {
    UuidBytes id;
    id.fill(0xb0);
    return CredentialOffer::bootstrap(id);
}

// Host offers [stored A0, bootstrap B0], satellite offers [stored A0]; nonces 01… and 02….
HandshakeTranscript transcript() {
    const HelloV2 host{4, PeerRole::host, kHostID, Bytes(16, 0x01), {kStored, bootstrapB0()}};
    const HelloV2 satellite{4, PeerRole::satellite, kSatelliteID, Bytes(16, 0x02), {kStored}};
    return *HandshakeTranscript::validate(host, satellite);
}

const std::string kSessionID = "910cdd170c32751e156e72a92e381b072a2628b94257dda4fd38bb44cb54efcf";
const std::string kTranscriptHash = "b9f6584cba1b754db1452e9dc6b9226810fa2f266e87378d4a08b0fd152fea0d";

TEST(LinkKnownAnswers, TranscriptSessionIdentifierAndFinishedPlaintext) {
    const auto t = transcript();
    EXPECT_EQ(hex(t.canonicalBytes()),
              "000400000004686f737400000009736174656c6c6974650000002431313131313131312d323232322d333333332d"
              "343434342d3535353535353535353535350000002461616161616161612d626262622d636363632d646464642d"
              "65656565656565656565656500000010010101010101010101010101010101010000001002020202020202020202"
              "020202020202");
    EXPECT_EQ(hex(t.transcriptHash()), kTranscriptHash);
    EXPECT_EQ(hex(t.offersHash()), "5b50ebccf18ddf2718615f5179243391a767770f05e999aca0b9bbd4421f677f");
    ASSERT_EQ(t.selectOffer(), kStored);
    EXPECT_EQ(hex(t.sessionID(kStored)), kSessionID);
    EXPECT_EQ(hex(t.finishedPlaintext(kStored)),
              "76656c7472696e2d66696e69736865642d7632b9f6584cba1b754db1452e9dc6b9226810fa2f266e87378d4a08b0"
              "fd152fea0d5b50ebccf18ddf2718615f5179243391a767770f05e999aca0b9bbd4421f677f00a0a0a0a0a0a0a0a0"
              "a0a0a0a0a0a0a0a0");
}

// The first record each way of "ping": the direction keys from HKDF(psk, salt: session).
TEST(LinkKnownAnswers, FirstRecordOfEachDirection) {
    const Bytes session = transcript().sessionID(kStored);
    SecureChannel host(kPsk, session, true);
    SecureChannel satellite(kPsk, session, false);
    EXPECT_EQ(hex(*host.seal(asBytes("ping"))), "000000000000000134ffa067eb89714cf03679541338c4545686664d");
    EXPECT_EQ(hex(*satellite.seal(asBytes("ping"))), "00000000000000019915ff410b055beca573e79fcbec02ea178b87c1");
}

// The first motion envelope each way of "motion": the exporter secret from HKDF(psk,
// salt: session, info: label + transcript hash), each direction key from HKDF(secret,
// salt: transcript hash, info: direction label), and the 101-byte associated data.
TEST(LinkKnownAnswers, FirstMotionEnvelopeOfEachDirection) {
    const auto t = transcript();
    const Bytes session = t.sessionID(kStored);
    const Bytes transcriptHash(t.transcriptHash().begin(), t.transcriptHash().end());
    Bytes header(28);
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i);
    const MotionAuthenticationContext context{1, header, 4};
    auto host = *SessionKeyExporter::make(kPsk, session, transcriptHash, PeerRole::host, 0, 0);
    auto satellite = *SessionKeyExporter::make(kPsk, session, transcriptHash, PeerRole::satellite, 0, 0);
    EXPECT_EQ(hex(*host->sealMotion(asBytes("motion"), context)),
              "00000000000000017def85d940a3ddae4e8fcc574eaf1be99394508129cb");
    EXPECT_EQ(hex(*satellite->sealMotion(asBytes("motion"), context)),
              "0000000000000001e990a7311e7639112a0f4a049358d89fcd9790b47749");
}

// The hello key of the pair key (HMAC over its label) and the proof of the satellite's hello
// above, challenged with the nonce 01…: HMAC with the hello key over the proof label, the
// challenge's nonce and the hello as sent; the frame puts a kind byte in front.
TEST(LinkKnownAnswers, HelloKeyAndProof) {
    const HelloProofKey key = HelloProofKey::of(kPsk);
    EXPECT_EQ(hex(key.key.view()), "d7ff43385d41c943253cbc56cd5188b132b691cf75da4cbe0ddfbf47d8214bfc");
    EXPECT_EQ(key.offer, CredentialOffer::stored(CredentialOffer::credentialTag(kPsk)));
    const Bytes hello = HelloV2{4, PeerRole::satellite, kSatelliteID, Bytes(16, 0x02), {kStored}}.encoded();
    const Bytes proof = HelloProof::make(key.key, Bytes(16, 0x01), hello);
    EXPECT_EQ(hex(proof), "2943cbcdb794aad60887967416850fa892fc74fb1814068a1ad98dbafff022d3");
    EXPECT_EQ(hex(HelloProof::encode(proof)), "01" + hex(proof));
    EXPECT_EQ(hex(HelloProof::encode({})), "00");
}

}  // namespace
}  // namespace veltrin
