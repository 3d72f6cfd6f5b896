#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>

#include "PeerLink/SessionKeyExporter.hpp"

namespace veltrin {
namespace {

namespace E = sessionkeyexporter;

const Bytes kPsk(32, 0x31);
const Bytes kSessionID(32, 0x32);
const Bytes kTranscriptHash(32, 0x33);

std::shared_ptr<SessionKeyExporter> makeExporter(PeerRole role, const Bytes& sessionID = kSessionID,
                                                 std::uint64_t sendSequence = 0) {
    return SessionKeyExporter::make(kPsk, sessionID, kTranscriptHash, role, sendSequence, 0).value();
}

MotionAuthenticationContext headerContext() {
    Bytes header(28);
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i);
    return MotionAuthenticationContext{1, header, 5};
}

struct ExporterPair {
    std::shared_ptr<SessionKeyExporter> host = makeExporter(PeerRole::host);
    std::shared_ptr<SessionKeyExporter> satellite = makeExporter(PeerRole::satellite);
};

TEST(SessionKeyExporter, RefusesSecretsThatAreNot32BytesInOrder) {
    struct Case {
        std::size_t psk, session, hash;
        SessionKeyExporterError error;
    };
    const Case cases[] = {
        {31, 32, 32, E::InvalidPreSharedKeyLength{31}}, {31, 31, 31, E::InvalidPreSharedKeyLength{31}},
        {32, 33, 0, E::InvalidSessionIDLength{33}},     {32, 32, 0, E::InvalidTranscriptHashLength{0}},
        {0, 32, 32, E::InvalidPreSharedKeyLength{0}},
    };
    for (const auto& c : cases) {
        auto made = SessionKeyExporter::make(Bytes(c.psk, 1), Bytes(c.session, 2), Bytes(c.hash, 3), PeerRole::host,
                                             0, 0);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), c.error) << description(c.error);
    }
}

TEST(SessionKeyExporter, OppositeRolesOpenEachOthersEnvelopes) {
    ExporterPair pair;
    const auto context = headerContext();
    for (std::size_t size : {0u, 40u, 1146u}) {
        Bytes payload(size, 0x7e);
        auto envelope = pair.host->sealMotion(payload, context);
        ASSERT_TRUE(envelope);
        EXPECT_EQ(envelope->size(), size + 24);
        EXPECT_EQ(pair.satellite->openMotion(*envelope, context), payload);
        auto back = pair.satellite->sealMotion(payload, context);
        EXPECT_EQ(pair.host->openMotion(*back, context), payload);
    }
    EXPECT_EQ(pair.host->sendSequence(), 3u);
    EXPECT_EQ(pair.satellite->receiveWatermark(), 3u);

    auto sameRole = makeExporter(PeerRole::host);
    auto envelope = pair.host->sealMotion(Bytes{1, 2, 3}, context);
    EXPECT_EQ(sameRole->openMotion(*envelope, context).error(), SessionKeyExporterError(E::AuthenticationFailed{}));
}

TEST(SessionKeyExporter, AssociatedDataBindsLabelSessionAndContext) {
    auto exporter = makeExporter(PeerRole::host);
    const Bytes sequence{0, 0, 0, 0, 0, 0, 0, 9};
    auto aad = exporter->authenticatedData(headerContext(), sequence);
    ASSERT_TRUE(aad);
    ASSERT_EQ(aad->size(), 101u);
    EXPECT_EQ((*aad)[27], 1);                                             // version
    EXPECT_EQ(Bytes(aad->begin() + 28, aad->begin() + 60), kSessionID);  // session
    EXPECT_EQ(Bytes(aad->begin() + 60, aad->begin() + 64), (Bytes{0, 0, 0, 28}));
    EXPECT_EQ(Bytes(aad->begin() + 92, aad->begin() + 100), sequence);
    EXPECT_EQ((*aad)[100], 5);  // kind
}

TEST(SessionKeyExporter, SizeLimits) {
    ExporterPair pair;
    const auto context = headerContext();
    EXPECT_EQ(pair.host->sealMotion(Bytes(1147), context).error(), SessionKeyExporterError(E::PayloadTooLarge{1147}));
    auto next = pair.host->sealMotion(Bytes(1), context);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)[7], 1);  // the refused seal used no number
    EXPECT_EQ(pair.satellite->openMotion(Bytes(23), context).error(), SessionKeyExporterError(E::BadFrame{}));
    EXPECT_EQ(pair.satellite->openMotion(Bytes(1171, 0xff), context).error(),
              SessionKeyExporterError(E::BadFrame{}));
}

TEST(SessionKeyExporter, WatermarkRefusesReplaysAndOlderEnvelopes) {
    ExporterPair pair;
    const auto context = headerContext();
    std::vector<Bytes> envelopes;
    for (std::uint8_t i = 1; i <= 9; ++i) envelopes.push_back(*pair.host->sealMotion(Bytes{i}, context));

    ASSERT_TRUE(pair.satellite->openMotion(envelopes[4], context));  // 5
    const SessionKeyExporterError replay = E::ReplayDetected{};
    EXPECT_EQ(pair.satellite->openMotion(envelopes[3], context).error(), replay);  // 4, never seen
    EXPECT_EQ(pair.satellite->openMotion(envelopes[4], context).error(), replay);  // 5 again
    EXPECT_EQ(pair.satellite->openMotion(envelopes[8], context), Bytes{9});
    EXPECT_EQ(pair.satellite->receiveWatermark(), 9u);
}

TEST(SessionKeyExporter, TamperedEnvelopesAndContextsFailWithoutMovingTheWatermark) {
    ExporterPair pair;
    const auto context = headerContext();
    auto genuine = pair.host->sealMotion(Bytes(40, 0x44), context);
    ASSERT_TRUE(genuine);
    const SessionKeyExporterError authFailed = E::AuthenticationFailed{};

    for (std::size_t i = 0; i < genuine->size(); ++i) {
        Bytes tampered = *genuine;
        tampered[i] ^= 0x80;  // a raised sequence byte still forges nothing
        EXPECT_EQ(pair.satellite->openMotion(tampered, context).error(), authFailed) << "byte " << i;
    }
    auto otherVersion = context;
    otherVersion.version = 2;
    auto otherKind = context;
    otherKind.kind = 4;
    std::vector<MotionAuthenticationContext> contexts{otherVersion, otherKind};
    for (std::size_t i = 0; i < context.authorityContext.size(); ++i) {
        auto changed = context;
        changed.authorityContext[i] ^= 0x01;
        contexts.push_back(changed);
    }
    auto shorter = context;
    shorter.authorityContext.pop_back();
    contexts.push_back(shorter);
    for (const auto& other : contexts) EXPECT_EQ(pair.satellite->openMotion(*genuine, other).error(), authFailed);

    auto otherSession = makeExporter(PeerRole::satellite, Bytes(32, 0x99));
    EXPECT_EQ(otherSession->openMotion(*genuine, context).error(), authFailed);

    EXPECT_EQ(pair.satellite->receiveWatermark(), 0u);
    EXPECT_EQ(pair.satellite->openMotion(*genuine, context), Bytes(40, 0x44));
}

TEST(SessionKeyExporter, SealingStopsAtTheLastSequenceNumber) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    auto nearEnd = makeExporter(PeerRole::host, kSessionID, kMax - 1);
    auto last = nearEnd->sealMotion(Bytes{1}, headerContext());
    ASSERT_TRUE(last);
    EXPECT_EQ(Bytes(last->begin(), last->begin() + 8), Bytes(8, 0xff));
    EXPECT_EQ(nearEnd->sealMotion(Bytes{2}, headerContext()).error(),
              SessionKeyExporterError(E::SequenceOverflow{}));
}

TEST(SessionKeyExporter, ConcurrentSealsAreNumberedOnce) {
    ExporterPair pair;
    const auto context = headerContext();
    constexpr int kPerThread = 200;
    std::vector<Bytes> sealed[2];
    auto sealMany = [&](std::vector<Bytes>& out) {
        for (int i = 0; i < kPerThread; ++i) out.push_back(*pair.host->sealMotion(Bytes{1}, context));
    };
    std::thread a(sealMany, std::ref(sealed[0]));
    std::thread b(sealMany, std::ref(sealed[1]));
    a.join();
    b.join();
    std::set<Bytes> sequences;
    for (const auto& list : sealed) {
        for (const auto& envelope : list) sequences.insert(Bytes(envelope.begin(), envelope.begin() + 8));
    }
    EXPECT_EQ(sequences.size(), 2u * kPerThread);
    EXPECT_EQ(pair.host->sendSequence(), 2u * kPerThread);
}

}  // namespace
}  // namespace veltrin
