#include <gtest/gtest.h>

#include "PeerLink/CredentialOffer.hpp"
#include "PeerLink/HandshakeTranscript.hpp"
#include "PeerLink/HelloV2.hpp"
#include "PeerLink/LengthPrefixed.hpp"

namespace veltrin {
namespace {

const PeerID kHostID = *PeerID::fromUuidString("11111111-2222-3333-4444-555555555555");
const PeerID kSatelliteID = *PeerID::fromUuidString("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");

CredentialOffer storedOffer(std::uint8_t fill) { return CredentialOffer::stored(Bytes(16, fill)); }
CredentialOffer bootstrapOffer(std::uint8_t fill) {
    UuidBytes id;
    id.fill(fill);
    return CredentialOffer::bootstrap(id);
}

HelloV2 hello(PeerRole role, std::vector<CredentialOffer> offers = {storedOffer(0xa0)}) {
    return HelloV2{HelloV2::currentVersion, role, role == PeerRole::host ? kHostID : kSatelliteID,
                   Bytes(16, role == PeerRole::host ? 0x01 : 0x02), std::move(offers)};
}

TEST(CredentialOffer, TagNamesTheKeyWithoutRevealingIt) {
    Bytes key(32, 0x42);
    Bytes tag = CredentialOffer::credentialTag(key);
    EXPECT_EQ(tag.size(), 16u);
    EXPECT_EQ(CredentialOffer::credentialTag(Bytes(32, 0x42)), tag);
    key[31] ^= 1;
    EXPECT_NE(CredentialOffer::credentialTag(key), tag);
    EXPECT_EQ(CredentialOffer::credentialTag(Bytes(5, 1)).size(), 16u);  // any key length
}

TEST(CredentialOffer, SeventeenByteForms) {
    UuidBytes id = *parseUuid("00112233-4455-6677-8899-aabbccddeeff");
    auto bootstrap = CredentialOffer::bootstrap(id).canonicalBytes();
    EXPECT_EQ(bootstrap[0], 1);
    EXPECT_TRUE(std::equal(id.begin(), id.end(), bootstrap.begin() + 1));

    Bytes tag(20);
    for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = static_cast<std::uint8_t>(i + 1);
    auto longTag = CredentialOffer::stored(tag);
    auto cut = CredentialOffer::stored(Bytes(tag.begin(), tag.begin() + 16));
    EXPECT_EQ(longTag.canonicalBytes()[0], 0);
    EXPECT_EQ(longTag.canonicalBytes(), cut.canonicalBytes());
    EXPECT_NE(longTag, cut);

    auto shortTag = CredentialOffer::stored(Bytes{9, 9}).canonicalBytes();
    EXPECT_EQ(shortTag[1], 9);
    EXPECT_EQ(shortTag[3], 0);
    EXPECT_EQ(shortTag[16], 0);
}

TEST(HelloV2, EncodesToTheWireLayoutAndBack) {
    HelloV2 one = hello(PeerRole::satellite);
    Bytes encoded = one.encoded();
    ASSERT_EQ(encoded.size(), 82u);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 7), (Bytes{0, 4, 1, 0, 0, 0, 36}));
    EXPECT_EQ(encoded[7], 'a');
    EXPECT_EQ(Bytes(encoded.begin() + 43, encoded.begin() + 47), (Bytes{0, 0, 0, 16}));
    EXPECT_EQ(Bytes(encoded.begin() + 63, encoded.begin() + 66), (Bytes{0, 1, 0}));
    EXPECT_EQ(HelloV2::decode(encoded), one);

    HelloV2 two = hello(PeerRole::host, {storedOffer(3), bootstrapOffer(4)});
    EXPECT_EQ(two.encoded().size(), 99u);
    EXPECT_EQ(HelloV2::decode(two.encoded()), two);
}

TEST(HelloV2, UpperCaseIdentifierIsReadInLowerCase) {
    Bytes encoded = hello(PeerRole::satellite).encoded();
    for (std::size_t i = 7; i < 43; ++i) encoded[i] = static_cast<std::uint8_t>(std::toupper(encoded[i]));
    auto decoded = HelloV2::decode(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->peerID, kSatelliteID);
    auto transcript = HandshakeTranscript::validate(hello(PeerRole::host), *decoded);
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->canonicalBytes().size(), 143u);
    EXPECT_EQ(transcript->canonicalBytes(), HandshakeTranscript::validate(hello(PeerRole::host),
                                                                          hello(PeerRole::satellite))
                                                ->canonicalBytes());
}

TEST(HelloV2, MalformedHellosAreInvalid) {
    const Bytes good = hello(PeerRole::host, {storedOffer(3), bootstrapOffer(4)}).encoded();
    const std::size_t offersAt = 63;  // the offer count
    auto withOffers = [&](Bytes tail) {
        Bytes out(good.begin(), good.begin() + offersAt);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    auto offer = [](std::uint8_t kind) {
        Bytes out(17, 0x5a);
        out[0] = kind;
        return out;
    };
    auto concat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };

    std::vector<std::pair<std::string, Bytes>> cases{
        {"trailing byte", concat({good, Bytes{0}})},
        {"three offers", withOffers(concat({Bytes{0, 3}, offer(0), offer(1), offer(1)}))},
        {"kind 2", withOffers(concat({Bytes{0, 1}, offer(2)}))},
        {"stored after bootstrap", withOffers(concat({Bytes{0, 2}, offer(1), offer(0)}))},
        {"two bootstrap", withOffers(concat({Bytes{0, 2}, offer(1), offer(1)}))},
        {"two stored", withOffers(concat({Bytes{0, 2}, offer(0), offer(0)}))},
        {"short offer", withOffers(concat({Bytes{0, 1}, Bytes(16, 0)}))},
        {"no count", withOffers({})},
        {"empty", {}},
    };
    Bytes role = good;
    role[2] = 2;
    cases.emplace_back("role 2", role);
    Bytes notUuid = good;
    notUuid[15] = 'g';
    cases.emplace_back("identifier not a uuid", notUuid);
    Bytes badUtf8 = good;
    badUtf8[7] = 0xc3;
    cases.emplace_back("identifier not utf-8", badUtf8);
    Bytes huge = good;
    huge[3] = 0xff;
    cases.emplace_back("identifier length past the end", huge);
    Bytes nonceHuge = good;
    nonceHuge[43] = 0x80;
    cases.emplace_back("nonce length past the end", nonceHuge);
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        cases.emplace_back("cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + cut));
    }
    for (const auto& [name, bytes] : cases) {
        auto decoded = HelloV2::decode(bytes);
        ASSERT_FALSE(decoded) << name;
        EXPECT_EQ(decoded.error(), LinkFailure::invalidHello) << name;
    }
}

TEST(HelloV2, AcceptsWhatValidationRefuses) {
    // Versions, nonce lengths and missing offers are for validation and selection to judge.
    HelloV2 odd = hello(PeerRole::host, {});
    odd.protocolVersion = 4;
    odd.nonce = {};
    EXPECT_EQ(HelloV2::decode(odd.encoded()), odd);
}

TEST(HandshakeTranscript, ValidationChecksInOrder) {
    auto with = [](PeerRole role, auto change) {
        HelloV2 h = hello(role);
        change(h);
        return h;
    };
    auto same = [](HelloV2&) {};
    struct Case {
        std::string name;
        HelloV2 local, remote;
        LinkFailure failure;
    };
    const Case cases[] = {
        {"remote version 5", hello(PeerRole::host), with(PeerRole::host, [](HelloV2& h) { h.protocolVersion = 5; }),
         LinkFailure::versionMismatch},
        {"remote version 3, the earlier build", hello(PeerRole::satellite),
         with(PeerRole::host, [](HelloV2& h) { h.protocolVersion = 3; }), LinkFailure::versionMismatch},
        {"local version 1", with(PeerRole::satellite, [](HelloV2& h) { h.protocolVersion = 1; }),
         hello(PeerRole::host), LinkFailure::versionMismatch},
        {"two hosts", hello(PeerRole::host), with(PeerRole::host, [](HelloV2& h) { h.peerID = kSatelliteID; }),
         LinkFailure::roleConflict},
        {"two satellites", hello(PeerRole::satellite), with(PeerRole::satellite, same), LinkFailure::roleConflict},
        {"same identifier", hello(PeerRole::host), with(PeerRole::satellite, [](HelloV2& h) { h.peerID = kHostID; }),
         LinkFailure::samePeerID},
        {"empty nonce", hello(PeerRole::host), with(PeerRole::satellite, [](HelloV2& h) { h.nonce = {}; }),
         LinkFailure::badNonce},
        {"long local nonce", with(PeerRole::host, [](HelloV2& h) { h.nonce = Bytes(17); }),
         hello(PeerRole::satellite), LinkFailure::badNonce},
        {"same identifier before bad nonce", hello(PeerRole::host),
         with(PeerRole::satellite, [](HelloV2& h) { h.peerID = kHostID; h.nonce = {}; }), LinkFailure::samePeerID},
    };
    for (const auto& c : cases) {
        auto result = HandshakeTranscript::validate(c.local, c.remote);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.failure) << c.name;
    }
}

TEST(HandshakeTranscript, SelectsTheSharedOfferStoredFirst) {
    const auto A = storedOffer(0xa), B = bootstrapOffer(0xb), C = storedOffer(0xc);
    struct Case {
        std::vector<CredentialOffer> host, satellite;
        std::optional<CredentialOffer> selected;
    };
    const Case cases[] = {
        {{A, B}, {A, B}, A},
        {{C, B}, {A, B}, B},
        {{B}, {A}, std::nullopt},
        {{A}, {C, B}, std::nullopt},
        {{C, B}, {C}, C},
        {{}, {A}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto transcript = HandshakeTranscript::validate(hello(PeerRole::satellite, c.satellite),
                                                        hello(PeerRole::host, c.host));
        ASSERT_TRUE(transcript);
        EXPECT_EQ(transcript->selectOffer(), c.selected);
    }
}

TEST(HandshakeTranscript, BothSidesDeriveTheSameSessionAndFinished) {
    const auto offer = storedOffer(0xa);
    HelloV2 host = hello(PeerRole::host, {offer, bootstrapOffer(1)});
    HelloV2 satellite = hello(PeerRole::satellite, {offer});
    auto atHost = HandshakeTranscript::validate(host, satellite);
    auto atSatellite = HandshakeTranscript::validate(satellite, host);
    ASSERT_TRUE(atHost && atSatellite);
    EXPECT_EQ(*atHost, *atSatellite);
    EXPECT_EQ(atHost->hostPeerID(), kHostID);
    EXPECT_EQ(atHost->remotePeerID(PeerRole::host), kSatelliteID);
    EXPECT_EQ(atSatellite->remotePeerID(PeerRole::satellite), kHostID);
    EXPECT_EQ(atHost->transcriptHash(), crypto::sha256(atHost->canonicalBytes()));

    Bytes offers = HandshakeTranscript::encodeOffers(host.offers);
    Bytes satelliteOffers = HandshakeTranscript::encodeOffers(satellite.offers);
    EXPECT_EQ(offers.size(), 36u);
    offers.insert(offers.end(), satelliteOffers.begin(), satelliteOffers.end());
    EXPECT_EQ(atHost->offersHash(), crypto::sha256(offers));

    Bytes sessionID = atHost->sessionID(offer);
    EXPECT_EQ(sessionID.size(), 32u);
    EXPECT_EQ(atSatellite->sessionID(offer), sessionID);
    EXPECT_NE(atHost->sessionID(bootstrapOffer(1)), sessionID);
    Bytes finished = atHost->finishedPlaintext(offer);
    EXPECT_EQ(finished.size(), 100u);
    EXPECT_EQ(atSatellite->finishedPlaintext(offer), finished);

    // Another nonce is another session.
    HelloV2 fresh = satellite;
    fresh.nonce[0] ^= 1;
    EXPECT_NE(HandshakeTranscript::validate(host, fresh)->sessionID(offer), sessionID);
}

TEST(LengthPrefixed, ReadsWhatItWritesAndStopsAtTheEnd) {
    Bytes zero{0, 0, 0, 0, 9};
    ByteReader reader(zero);
    EXPECT_EQ(readLengthPrefixed(reader), Bytes{});
    EXPECT_EQ(reader.offset(), 4u);

    ByteWriter writer;
    appendLengthPrefixed(writer, Bytes{7, 8});
    EXPECT_EQ(writer.bytes(), (Bytes{0, 0, 0, 2, 7, 8}));
    Bytes cut{0, 0, 0, 3, 7, 8};
    ByteReader short_(cut);
    EXPECT_FALSE(readLengthPrefixed(short_));
    Bytes noLength{0, 0, 1};
    ByteReader none(noLength);
    EXPECT_FALSE(readLengthPrefixed(none));
}

}  // namespace
}  // namespace veltrin
