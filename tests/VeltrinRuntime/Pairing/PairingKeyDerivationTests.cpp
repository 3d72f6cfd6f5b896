#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <string>

#include "Toolkit/Crypto.hpp"
#include "VeltrinRuntime/Pairing/PairingKeyDerivation.hpp"

namespace veltrin {
namespace {

Bytes counting(std::uint8_t first, std::size_t count) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

std::string hex(ByteView bytes) {
    std::string text;
    for (auto byte : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// RFC 5869 extract then expand, written out with HMAC-SHA256 alone.
Bytes referenceHkdf(ByteView ikm, ByteView salt, ByteView info) {
    const auto prk = crypto::hmacSha256(salt, ikm);
    Bytes block(info.begin(), info.end());
    block.push_back(0x01);
    const auto okm = crypto::hmacSha256(prk, block);
    return Bytes(okm.begin(), okm.end());
}

TEST(PairingKeyDerivationTest, MatchesHkdfWithTheHashAsSaltAndOurLabel) {
    const Bytes secret = counting(0x00, 32);
    const Bytes hash = counting(0x20, 32);
    const auto key = PairingKeyDerivation::persistentPSK(secret, hash);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, referenceHkdf(secret, hash, asBytes(PairingKeyDerivation::info)));
    // Pinned: both machines must derive these bytes from these inputs in every build.
    EXPECT_EQ(hex(*key), "3db33917e34e58a9b79dc7024a15ce55781e72bca140b7b6e57c43970128dbe9");
    EXPECT_EQ(PairingKeyDerivation::persistentPSK(secret, hash), key);

    Bytes otherHash = hash;
    otherHash[31] ^= 1;
    EXPECT_NE(PairingKeyDerivation::persistentPSK(secret, otherHash), key);
}

TEST(PairingKeyDerivationTest, LengthErrorsInOrder) {
    struct Case {
        std::size_t secret;
        std::size_t hash;
        PairingKeyDerivationError error;
    };
    for (const auto& c : {Case{0, 32, PairingKeyDerivationError::invalidBootstrapSecret},
                          Case{31, 32, PairingKeyDerivationError::invalidBootstrapSecret},
                          Case{33, 32, PairingKeyDerivationError::invalidBootstrapSecret},
                          Case{31, 31, PairingKeyDerivationError::invalidBootstrapSecret},
                          Case{33, 0, PairingKeyDerivationError::invalidBootstrapSecret},
                          Case{32, 0, PairingKeyDerivationError::invalidTranscriptHash},
                          Case{32, 31, PairingKeyDerivationError::invalidTranscriptHash},
                          Case{32, 33, PairingKeyDerivationError::invalidTranscriptHash}}) {
        const auto key = PairingKeyDerivation::persistentPSK(Bytes(c.secret, 7), Bytes(c.hash, 9));
        ASSERT_FALSE(key) << c.secret << " " << c.hash;
        EXPECT_EQ(key.error(), c.error) << c.secret << " " << c.hash;
    }
}

TEST(PairingKeyDerivationTest, AWindowOfALargerBufferCountsOnlyItsBytes) {
    const Bytes buffer = counting(0x00, 96);
    const ByteView whole(buffer);
    const auto key = PairingKeyDerivation::persistentPSK(whole.subspan(0, 32), whole.subspan(32, 32));
    ASSERT_TRUE(key);
    EXPECT_EQ(hex(*key), "3db33917e34e58a9b79dc7024a15ce55781e72bca140b7b6e57c43970128dbe9");
}

TEST(PairingSecureRandomTest, GivesTheCountAsked) {
    const auto a = PairingSecureRandom::bytes(32);
    const auto b = PairingSecureRandom::bytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace veltrin
