#include <gtest/gtest.h>

#include "Toolkit/Crypto.hpp"

namespace veltrin::crypto {
namespace {

Bytes hex(std::string_view text) {
    Bytes out;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == ' ' || text[i] == ':') continue;
        out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
        ++i;
    }
    return out;
}

Bytes range(std::uint8_t first, std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

template <std::size_t N>
Bytes toBytes(const std::array<std::uint8_t, N>& a) {
    return {a.begin(), a.end()};
}

TEST(CryptoTest, Sha256KnownAnswer) {
    EXPECT_EQ(toBytes(sha256(asBytes("abc"))),
              hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(CryptoTest, HmacSha256Rfc4231) {
    EXPECT_EQ(toBytes(hmacSha256(Bytes(20, 0x0b), asBytes("Hi There"))),
              hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));
    EXPECT_EQ(toBytes(hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?"))),
              hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
}

TEST(CryptoTest, HkdfSha256Rfc5869) {
    auto okm1 = hkdfSha256(Bytes(22, 0x0b), range(0x00, 13), range(0xf0, 10), 42);
    ASSERT_TRUE(okm1);
    EXPECT_EQ(*okm1, hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));

    auto okm3 = hkdfSha256(Bytes(22, 0x0b), {}, {}, 42);
    ASSERT_TRUE(okm3);
    EXPECT_EQ(*okm3, hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));

    EXPECT_FALSE(hkdfSha256(Bytes(32, 1), {}, {}, 255 * 32 + 1));
    EXPECT_FALSE(hkdfSha256(Bytes(32, 1), {}, {}, 0));
}

TEST(CryptoTest, ChaChaPolyRfc8439Section282) {
    const Bytes key = range(0x80, 32);
    const Bytes nonce = hex("070000004041424344454647");
    const Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
    const std::string_view plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
        "would be it.";
    const Bytes expected = hex(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
        "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
        "3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691");

    auto sealed = chachaSeal(key, nonce, asBytes(plaintext), aad);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, expected);

    auto opened = chachaOpen(key, nonce, *sealed, aad);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);
}

TEST(CryptoTest, ChaChaPolyRefusesTamperingAndBadSizes) {
    const Bytes key(32, 7), nonce(12, 9), aad = {1, 2, 3};
    auto sealed = chachaSeal(key, nonce, asBytes("secret"), aad);
    ASSERT_TRUE(sealed);

    Bytes flipped = *sealed;
    flipped[0] ^= 1;
    Bytes badTag = *sealed;
    badTag.back() ^= 0x80;
    Bytes otherAad = {1, 2, 4};
    EXPECT_FALSE(chachaOpen(key, nonce, flipped, aad));
    EXPECT_FALSE(chachaOpen(key, nonce, badTag, aad));
    EXPECT_FALSE(chachaOpen(key, nonce, *sealed, otherAad));
    EXPECT_FALSE(chachaOpen(Bytes(32, 8), nonce, *sealed, aad));
    EXPECT_FALSE(chachaOpen(key, nonce, Bytes(15, 0), aad));
    EXPECT_FALSE(chachaSeal(Bytes(31, 0), nonce, {}, {}));
    EXPECT_FALSE(chachaSeal(key, Bytes(8, 0), {}, {}));

    auto empty = chachaSeal(key, nonce, {}, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), kChaChaTagSize);
    auto openedEmpty = chachaOpen(key, nonce, *empty, {});
    ASSERT_TRUE(openedEmpty);
    EXPECT_TRUE(openedEmpty->empty());
}

TEST(CryptoTest, RandomCompareAndWipe) {
    auto a = secureRandomBytes(32);
    auto b = secureRandomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);

    EXPECT_TRUE(constantTimeEqual(*a, *a));
    EXPECT_FALSE(constantTimeEqual(*a, *b));
    EXPECT_FALSE(constantTimeEqual(*a, ByteView(*a).first(31)));
    EXPECT_TRUE(constantTimeEqual({}, {}));

    wipe(*a);
    EXPECT_EQ(*a, Bytes(32, 0));
}

}  // namespace
}  // namespace veltrin::crypto
