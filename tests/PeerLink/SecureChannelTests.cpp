#include <gtest/gtest.h>

#include <limits>

#include "PeerLink/SecureChannel.hpp"

namespace veltrin {
namespace {

const Bytes kPsk(32, 0x11);
const Bytes kSessionID(32, 0x22);

struct ChannelPair {
    SecureChannel host{kPsk, kSessionID, true};
    SecureChannel satellite{kPsk, kSessionID, false};
};

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(SecureChannel, OppositeRolesOpenEachOthersRecordsBothWays) {
    ChannelPair pair;
    for (std::size_t size : {0u, 1u, 64u, 65536u}) {
        Bytes plaintext(size, 0x5a);
        auto record = pair.host.seal(plaintext);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->size(), size + 24);
        EXPECT_EQ(pair.satellite.open(*record), plaintext);

        auto reply = pair.satellite.seal(plaintext);
        ASSERT_TRUE(reply);
        EXPECT_EQ(pair.host.open(*reply), plaintext);
    }
    EXPECT_EQ(pair.host.sendSeq(), 4u);
    EXPECT_EQ(pair.satellite.lastRecvSeq(), 4u);
}

TEST(SecureChannel, RecordLayoutIsSequenceCiphertextTag) {
    ChannelPair pair;
    auto first = pair.host.seal(bytesOf("abc"));
    auto second = pair.host.seal(bytesOf("abc"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Bytes(first->begin(), first->begin() + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Bytes(second->begin(), second->begin() + 8), (Bytes{0, 0, 0, 0, 0, 0, 0, 2}));
    EXPECT_NE(Bytes(first->begin() + 8, first->end()), Bytes(second->begin() + 8, second->end()));
}

TEST(SecureChannel, KeysDependOnRoleAndSessionIdentifier) {
    SecureChannel host(kPsk, kSessionID, true);
    auto record = host.seal(bytesOf("hello"));
    ASSERT_TRUE(record);

    SecureChannel otherHost(kPsk, kSessionID, true);
    EXPECT_EQ(otherHost.open(*record).error(), LinkError::authenticationFailed);
    SecureChannel otherSession(kPsk, Bytes(32, 0x23), false);
    EXPECT_EQ(otherSession.open(*record).error(), LinkError::authenticationFailed);
    SecureChannel otherKey(Bytes(32, 0x12), kSessionID, false);
    EXPECT_EQ(otherKey.open(*record).error(), LinkError::authenticationFailed);
}

TEST(SecureChannel, ShortRecordsAreBadFrames) {
    SecureChannel satellite(kPsk, kSessionID, false);
    EXPECT_EQ(satellite.open(Bytes(23, 0x00)).error(), LinkError::badFrame);
    EXPECT_EQ(satellite.open(Bytes{}).error(), LinkError::badFrame);
    Bytes forged(24, 0x00);
    forged[7] = 1;
    EXPECT_EQ(satellite.open(forged).error(), LinkError::authenticationFailed);
    EXPECT_EQ(satellite.lastRecvSeq(), 0u);
}

TEST(SecureChannel, AnyChangedByteFailsAndLeavesTheReceiverUnchanged) {
    ChannelPair pair;
    auto first = pair.host.seal(bytesOf("first record"));
    auto genuine = pair.host.seal(bytesOf("second record"));
    ASSERT_TRUE(first && genuine);
    ASSERT_TRUE(pair.satellite.open(*first));

    for (std::size_t i = 0; i < genuine->size(); ++i) {
        for (std::uint8_t flip : {0x01, 0x02, 0x80}) {
            Bytes tampered = *genuine;
            tampered[i] ^= flip;
            auto opened = pair.satellite.open(tampered);
            ASSERT_FALSE(opened) << "byte " << i;
            // Lowering the sequence (2) to 0 makes it a replay; everything else fails authentication.
            const bool replay = i == 7 && flip == 0x02;
            EXPECT_EQ(opened.error(), replay ? LinkError::replayDetected : LinkError::authenticationFailed)
                << "byte " << i;
            EXPECT_EQ(pair.satellite.lastRecvSeq(), 1u);
        }
    }
    EXPECT_EQ(pair.satellite.open(*genuine), bytesOf("second record"));
}

TEST(SecureChannel, SequenceNumbersMustRiseButMaySkip) {
    ChannelPair pair;
    std::vector<Bytes> records;
    for (int i = 1; i <= 7; ++i) records.push_back(*pair.host.seal(bytesOf("r")));

    ASSERT_TRUE(pair.satellite.open(records[2]));  // 3
    EXPECT_EQ(pair.satellite.open(records[2]).error(), LinkError::replayDetected);
    EXPECT_EQ(pair.satellite.open(records[0]).error(), LinkError::replayDetected);
    ASSERT_TRUE(pair.satellite.open(records[6]));  // 7 after 3
    EXPECT_EQ(pair.satellite.lastRecvSeq(), 7u);
    EXPECT_EQ(pair.satellite.open(records[4]).error(), LinkError::replayDetected);  // 5
}

TEST(SecureChannel, SealingStopsAtTheLastSequenceNumber) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    SecureChannel host(kPsk, kSessionID, true, kMax - 1);
    SecureChannel satellite(kPsk, kSessionID, false, 0, kMax - 2);
    auto last = host.seal(bytesOf("last"));
    ASSERT_TRUE(last);
    EXPECT_EQ(Bytes(last->begin(), last->begin() + 8), Bytes(8, 0xff));
    EXPECT_EQ(host.seal(bytesOf("one more")).error(), LinkError::sequenceOverflow);
    EXPECT_EQ(host.sendSeq(), kMax);
    EXPECT_EQ(satellite.open(*last), bytesOf("last"));
    EXPECT_EQ(satellite.lastRecvSeq(), kMax);
}

}  // namespace
}  // namespace veltrin
