#include <gtest/gtest.h>

#include "Toolkit/ChaChaCipher.hpp"
#include "Toolkit/Crypto.hpp"

namespace veltrin::crypto {
namespace {

using Direction = ChaChaCipher::Direction;

const Bytes kKey(32, 0x42);

Bytes nonceFor(std::uint8_t n) {
    Bytes nonce(12, 0);
    nonce[11] = n;
    return nonce;
}

// A reused context must give, message after message, exactly what a fresh one
// would: nothing of the previous message's length, associated data or partial
// block may carry over.
TEST(ChaChaCipher, EveryMessageMatchesAFreshContext) {
    ChaChaCipher sealer(kKey, Direction::seal);
    ChaChaCipher opener(kKey, Direction::open);
    const struct {
        std::size_t plaintext;
        std::size_t aad;
    } cases[] = {{5, 0}, {64, 8}, {0, 13}, {1, 0}, {65, 1}, {1146, 70}, {0, 0}, {17, 8}};
    std::uint8_t n = 0;
    for (const auto& c : cases) {
        ++n;
        const Bytes plaintext(c.plaintext, static_cast<std::uint8_t>(0x30 + n));
        const Bytes aad(c.aad, static_cast<std::uint8_t>(0x60 + n));
        auto sealed = sealer.seal(nonceFor(n), plaintext, aad);
        ASSERT_TRUE(sealed) << "case " << int(n);
        EXPECT_EQ(sealed, chachaSeal(kKey, nonceFor(n), plaintext, aad)) << "case " << int(n);
        EXPECT_EQ(opener.open(nonceFor(n), *sealed, aad), plaintext) << "case " << int(n);
    }
}

TEST(ChaChaCipher, AFailedOpenLeavesTheNextOneWorking) {
    ChaChaCipher opener(kKey, Direction::open);
    const Bytes aad(8, 1);
    const Bytes plaintext(40, 7);
    auto sealed = chachaSeal(kKey, nonceFor(1), plaintext, aad);
    ASSERT_TRUE(sealed);
    Bytes badTag = *sealed;
    badTag.back() ^= 1;
    Bytes badText = *sealed;
    badText[3] ^= 1;
    EXPECT_FALSE(opener.open(nonceFor(1), badTag, aad));
    EXPECT_FALSE(opener.open(nonceFor(1), badText, aad));
    EXPECT_FALSE(opener.open(nonceFor(2), *sealed, aad));
    EXPECT_FALSE(opener.open(nonceFor(1), *sealed, Bytes(8, 2)));
    EXPECT_FALSE(opener.open(nonceFor(1), Bytes(15, 0), aad));
    EXPECT_EQ(opener.open(nonceFor(1), *sealed, aad), plaintext);
}

TEST(ChaChaCipher, RefusesTheWrongDirectionKeyOrNonce) {
    ChaChaCipher sealer(kKey, Direction::seal);
    ChaChaCipher opener(kKey, Direction::open);
    auto sealed = sealer.seal(nonceFor(1), Bytes(4, 1), {});
    ASSERT_TRUE(sealed);
    EXPECT_FALSE(sealer.open(nonceFor(1), *sealed, {}));
    EXPECT_FALSE(opener.seal(nonceFor(1), Bytes(4, 1), {}));
    EXPECT_FALSE(sealer.seal(Bytes(8, 0), Bytes(4, 1), {}));
    EXPECT_FALSE(ChaChaCipher(Bytes(31, 0), Direction::seal).seal(nonceFor(1), {}, {}));
    EXPECT_FALSE(ChaChaCipher(Bytes(31, 0), Direction::open).open(nonceFor(1), *sealed, {}));
    // Still usable after the refusals.
    EXPECT_EQ(opener.open(nonceFor(1), *sealed, {}), Bytes(4, 1));
}

// The handshake opens its peer's first record on a copy and keeps it only when
// the contents check out: the copy and the original must stay independent.
TEST(ChaChaCipher, ACopyWorksApartFromItsOriginal) {
    ChaChaCipher opener(kKey, Direction::open);
    const Bytes aad(3, 9);
    auto first = chachaSeal(kKey, nonceFor(1), Bytes(20, 1), aad);
    auto second = chachaSeal(kKey, nonceFor(2), Bytes(30, 2), aad);
    ASSERT_TRUE(first && second);
    ChaChaCipher copy = opener;
    EXPECT_EQ(copy.open(nonceFor(1), *first, aad), Bytes(20, 1));
    EXPECT_EQ(opener.open(nonceFor(2), *second, aad), Bytes(30, 2));
    EXPECT_EQ(copy.open(nonceFor(2), *second, aad), Bytes(30, 2));
    opener = copy;
    EXPECT_EQ(opener.open(nonceFor(1), *first, aad), Bytes(20, 1));
}

}  // namespace
}  // namespace veltrin::crypto
