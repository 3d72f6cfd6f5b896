#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Toolkit/Base64.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationCodec.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using Error = PairingInvitationError;

const std::string secretText = base64Encode(Bytes(32, 0xfb));  // holds '+' or '/' in the standard alphabet

std::string wireJson(const std::string& version = "2", const std::string& id = "\"AAAAAAAA-0000-4000-8000-000000000001\"",
                     const std::string& host = "\"BBBBBBBB-0000-4000-8000-000000000002\"",
                     const std::string& secret = "\"" + secretText + "\"", const std::string& created = "1000",
                     const std::string& expires = "2000") {
    return "{\"bootstrapSecret\":" + secret + ",\"createdAtUnixMs\":" + created + ",\"expiresAtUnixMs\":" + expires +
           ",\"hostPeerID\":" + host + ",\"invitationID\":" + id + ",\"protocolVersion\":" + version + "}";
}

std::string padded(std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
}

PairingInvitation sample() {
    return PairingInvitation{2, *parseUuid("aaaaaaaa-0000-4000-8000-000000000001"),
                             *PeerID::fromUuidString("bbbbbbbb-0000-4000-8000-000000000002"), SecretBytes(Bytes(32, 0xfb)), 1000,
                             2000};
}

PairingInvitationCodec codecAt(std::int64_t now) {
    return PairingInvitationCodec([now] { return now; });
}

std::string manual(std::string_view json) { return "VT2-" + base64UrlEncode(asBytes(json)); }

TEST(PairingInvitationCodecTest, EncodesSortedCompactAndDecodesBack) {
    const auto json = PairingInvitationCodec::encode(sample());
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, wireJson("2", "\"aaaaaaaa-0000-4000-8000-000000000001\"", "\"bbbbbbbb-0000-4000-8000-000000000002\""));
    EXPECT_EQ(PairingInvitationCodec::decodeStructure(*json), sample());
    const auto text = PairingInvitationCodec::encodeManual(sample());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, manual(*json));
    EXPECT_EQ(PairingInvitationCodec::decodeManualStructure(*text), sample());

    // Upper-case UUIDs are accepted and come out lower case.
    const auto upper = PairingInvitationCodec::decodeStructure(wireJson());
    ASSERT_TRUE(upper);
    EXPECT_EQ(*upper, sample());
    EXPECT_EQ(upper->hostPeerID.value(), "bbbbbbbb-0000-4000-8000-000000000002");
}

TEST(PairingInvitationCodecTest, DecodeRefusesInCheckOrder) {
    const std::string urlSafeSecret = "\"" + base64UrlEncode(Bytes(32, 0xfb)) + "=\"";
    struct Case {
        std::string name;
        std::string data;
        std::optional<Error> error;  // nothing: accepted
    };
    const Case cases[] = {
        {"empty", "", Error::emptyPayload},
        {"4096 bytes", padded(wireJson(), 4096), std::nullopt},
        {"4097 bytes", padded(wireJson(), 4097), Error::payloadTooLarge},
        {"4097 bytes of garbage", std::string(4097, '{'), Error::payloadTooLarge},
        {"not JSON", "{", Error::invalidJSON},
        {"a bare number", "2", Error::invalidJSON},
        {"array", "[" + wireJson() + "]", Error::invalidTopLevel},
        {"five keys", "{\"bootstrapSecret\":\"" + secretText +
                          "\",\"createdAtUnixMs\":1,\"expiresAtUnixMs\":2,\"invitationID\":\"aaaaaaaa-0000-4000-8000-"
                          "000000000001\",\"protocolVersion\":2}",
         Error::unexpectedKeys},
        {"seven keys", wireJson().substr(0, wireJson().size() - 1) + ",\"extra\":1}", Error::unexpectedKeys},
        {"repeated key", wireJson().substr(0, wireJson().size() - 1) + ",\"protocolVersion\":2}", Error::invalidJSON},
        {"version 2.0", wireJson("2.0"), Error::invalidFieldType},
        {"version 2e0", wireJson("2e0"), Error::invalidFieldType},
        {"version \"2\"", wireJson("\"2\""), Error::invalidFieldType},
        {"version true", wireJson("true"), Error::invalidFieldType},
        {"version 2^63", wireJson("9223372036854775808"), Error::invalidFieldType},
        {"version 3", wireJson("3"), Error::unsupportedProtocolVersion},
        {"id a number and version 3", wireJson("3", "1"), Error::invalidFieldType},
        {"secret null", wireJson("2", "\"x\"", "\"y\"", "null"), Error::invalidFieldType},
        {"created a float", wireJson("2", "\"x\"", "\"y\"", "\"z\"", "1000.0"), Error::invalidFieldType},
        {"expires beyond int64", wireJson("2", "\"x\"", "\"y\"", "\"z\"", "1", "9223372036854775808"),
         Error::invalidFieldType},
        {"expires below int64", wireJson("2", "\"x\"", "\"y\"", "\"z\"", "1", "-9223372036854775809"),
         Error::invalidFieldType},
        {"bad id", wireJson("2", "\"x\"", "\"y\""), Error::invalidInvitationID},
        {"bad host", wireJson("2", "\"aaaaaaaa-0000-4000-8000-000000000001\"", "\"y\""), Error::invalidHostPeerID},
        {"31-byte secret", wireJson("2", "\"AAAAAAAA-0000-4000-8000-000000000001\"", "\"BBBBBBBB-0000-4000-8000-000000000002\"",
                                    "\"" + base64Encode(Bytes(31, 1)) + "\""),
         Error::invalidBootstrapSecret},
        {"33-byte secret", wireJson("2", "\"AAAAAAAA-0000-4000-8000-000000000001\"", "\"BBBBBBBB-0000-4000-8000-000000000002\"",
                                    "\"" + base64Encode(Bytes(33, 1)) + "\""),
         Error::invalidBootstrapSecret},
        {"URL-safe secret", wireJson("2", "\"AAAAAAAA-0000-4000-8000-000000000001\"",
                                     "\"BBBBBBBB-0000-4000-8000-000000000002\"", urlSafeSecret),
         Error::invalidBootstrapSecret},
        {"unpadded secret", wireJson("2", "\"AAAAAAAA-0000-4000-8000-000000000001\"",
                                     "\"BBBBBBBB-0000-4000-8000-000000000002\"",
                                     "\"" + secretText.substr(0, 43) + "\""),
         Error::invalidBootstrapSecret},
        {"created equals expires", wireJson("2", "\"AAAAAAAA-0000-4000-8000-000000000001\"",
                                            "\"BBBBBBBB-0000-4000-8000-000000000002\"", "\"" + secretText + "\"", "5", "5"),
         Error::invalidTimestamps},
        {"created negative", wireJson("2", "\"AAAAAAAA-0000-4000-8000-000000000001\"",
                                      "\"BBBBBBBB-0000-4000-8000-000000000002\"", "\"" + secretText + "\"", "-1", "5"),
         Error::invalidTimestamps},
        {"created zero", wireJson("2", "\"AAAAAAAA-0000-4000-8000-000000000001\"",
                                  "\"BBBBBBBB-0000-4000-8000-000000000002\"", "\"" + secretText + "\"", "0", "1"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = PairingInvitationCodec::decodeStructure(c.data);
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), *c.error) << c.name << ": " << description(result.error());
        } else {
            EXPECT_TRUE(result) << c.name << ": " << description(result.error());
        }
    }
}

TEST(PairingInvitationCodecTest, ManualTextRefusesInCheckOrder) {
    const std::string valid = manual(wireJson());
    const std::string atLimit = manual(padded(wireJson(), 4096));
    ASSERT_EQ(atLimit.size(), 5466u);
    struct Case {
        std::string name;
        std::string text;
        std::optional<Error> error;
    };
    const Case cases[] = {
        {"empty", "", Error::emptyPayload},
        {"5466 characters", atLimit, std::nullopt},
        {"5467 characters", atLimit + "A", Error::manualPayloadTooLarge},
        {"5467 characters without prefix", std::string(5467, 'x'), Error::manualPayloadTooLarge},
        {"é before the prefix", "\xc3\xa9" + valid, Error::invalidManualEncoding},
        {"é in the body", valid + "\xc3\xa9", Error::invalidManualEncoding},
        {"prefix alone", "VT2-", Error::invalidManualEncoding},
        {"lower-case prefix", "vt2-" + valid.substr(4), Error::invalidManualPrefix},
        {"leading blank", " " + valid, Error::invalidManualPrefix},
        {"trailing blank", valid + " ", Error::invalidManualEncoding},
        {"trailing line break", valid + "\n", Error::invalidManualEncoding},
        {"padding", "VT2-" + base64Encode(asBytes(wireJson())), Error::invalidManualEncoding},
        {"plus", "VT2-" + valid.substr(4, 8) + "+" + valid.substr(13), Error::invalidManualEncoding},
        {"length 4k+1", "VT2-AAAAA", Error::invalidManualEncoding},
        {"unused bits set", "VT2-AB", Error::invalidManualEncoding},
        {"decodes to no JSON", "VT2-AAAA", Error::invalidJSON},
        {"decoded errors pass through", manual("[]"), Error::invalidTopLevel},
    };
    for (const auto& c : cases) {
        const auto result = PairingInvitationCodec::decodeManualStructure(c.text);
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), *c.error) << c.name << ": " << description(result.error());
        } else {
            EXPECT_TRUE(result) << c.name << ": " << description(result.error());
        }
    }
}

TEST(PairingInvitationCodecTest, ExpiredFromItsEndInstantAndImportOnlyOnASatellite) {
    const std::string json = wireJson();
    const std::string text = manual(json);
    EXPECT_TRUE(codecAt(1999).decode(json));
    EXPECT_EQ(codecAt(2000).decode(json).error(), Error::expired);
    EXPECT_TRUE(codecAt(1999).decodeManual(text));
    EXPECT_EQ(codecAt(2000).decodeManual(text).error(), Error::expired);
    EXPECT_TRUE(codecAt(1999).decodeForImport(json, RuntimeRole::satellite));
    EXPECT_EQ(codecAt(2000).decodeManualForImport(text, RuntimeRole::satellite).error(), Error::expired);
    // The role is refused before the input is looked at.
    EXPECT_EQ(codecAt(0).decodeForImport("", RuntimeRole::host).error(), Error::onlySatelliteMayImport);
    EXPECT_EQ(codecAt(0).decodeManualForImport("", RuntimeRole::host).error(), Error::onlySatelliteMayImport);
}

TEST(PairingInvitationCodecTest, CreateChecksRoleLifetimeAndSecret) {
    const auto codec = codecAt(5000);
    const auto id = *parseUuid("aaaaaaaa-0000-4000-8000-000000000001");
    const auto host = sample().hostPeerID;
    const auto made = codec.create(RuntimeRole::host, host, 600000, std::nullopt, id);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->createdAtUnixMs, 5000);
    EXPECT_EQ(made->expiresAtUnixMs, 605000);
    EXPECT_EQ(made->bootstrapSecret.size(), 32u);
    EXPECT_EQ(codec.create(RuntimeRole::satellite, host, 1, std::nullopt, id).error(), Error::onlyHostMayCreate);
    EXPECT_EQ(codec.create(RuntimeRole::host, host, 0, std::nullopt, id).error(), Error::invalidTimestamps);
    EXPECT_EQ(codec.create(RuntimeRole::host, host, -1, std::nullopt, id).error(), Error::invalidTimestamps);
    EXPECT_EQ(codec.create(RuntimeRole::host, host, INT64_MAX, std::nullopt, id).error(), Error::invalidTimestamps);
    EXPECT_EQ(codec.create(RuntimeRole::host, host, 1, SecretBytes(Bytes(31, 1)), id).error(), Error::invalidBootstrapSecret);
    EXPECT_EQ(codecAt(-1).create(RuntimeRole::host, host, 1, SecretBytes(Bytes(32, 1)), id).error(), Error::invalidTimestamps);

    auto invalid = sample();
    invalid.protocolVersion = 3;
    EXPECT_EQ(PairingInvitationCodec::encode(invalid).error(), Error::unsupportedProtocolVersion);
    EXPECT_EQ(PairingInvitationCodec::encodeManual(invalid).error(), Error::unsupportedProtocolVersion);
}

class PairingInvitationExportTest : public ::testing::Test {
protected:
    void SetUp() override { savedMask_ = ::umask(0); }
    void TearDown() override { ::umask(savedMask_); }

    static mode_t modeOf(const std::filesystem::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    }
    static std::size_t entries(const std::filesystem::path& folder) {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
        return count;
    }

    configuration_test::TemporaryFolder root_;
    mode_t savedMask_ = 0;
};

TEST_F(PairingInvitationExportTest, TheFileIsOwnerOnlyFromBeforeItsFirstByte) {
    const auto folder = root_ / "shared";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(modeOf(folder), 0755u);
    int checks = 0;
    const auto file = PairingInvitationCodec::exportFile(sample(), folder, [&](int descriptor) {
        struct stat info {};
        ASSERT_EQ(::fstat(descriptor, &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_size, 0);
        ++checks;
    });
    ASSERT_TRUE(file) << description(file.error());
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(*file, folder / "aaaaaaaa-0000-4000-8000-000000000001.vtinvite");
    EXPECT_EQ(modeOf(*file), 0600u);
    EXPECT_EQ(modeOf(folder), 0755u);  // an existing folder is used unchanged
    EXPECT_EQ(entries(folder), 1u);
    std::ifstream in(*file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(PairingInvitationCodec::decodeStructure(content), sample());

    // Written again over the first: still one file, still owner-only.
    ASSERT_TRUE(PairingInvitationCodec::exportFile(sample(), folder));
    EXPECT_EQ(entries(folder), 1u);
    EXPECT_EQ(modeOf(*file), 0600u);
}

TEST_F(PairingInvitationExportTest, CreatesMissingFoldersOwnerOnly) {
    const auto folder = root_ / "a" / "b";
    const auto file = PairingInvitationCodec::exportFile(sample(), folder);
    ASSERT_TRUE(file);
    EXPECT_EQ(modeOf(root_ / "a"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(*file), 0600u);
}

TEST_F(PairingInvitationExportTest, AModeThatCannotBeConfirmedLeavesNoFile) {
    const auto folder = root_ / "out";
    const auto file = PairingInvitationCodec::exportFile(sample(), folder, [](int descriptor) { ::fchmod(descriptor, 0644); });
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), Error::fileWriteFailed);
    EXPECT_EQ(entries(folder), 0u);

    auto invalid = sample();
    invalid.bootstrapSecret = SecretBytes(Bytes(31, 0xfb));
    EXPECT_EQ(PairingInvitationCodec::exportFile(invalid, root_ / "never").error(), Error::invalidBootstrapSecret);
    EXPECT_FALSE(std::filesystem::exists(root_ / "never"));
    // A folder path that is a file.
    configuration_test::writeFile(root_ / "plain", "x");
    EXPECT_EQ(PairingInvitationCodec::exportFile(sample(), root_ / "plain").error(), Error::fileWriteFailed);
}

}  // namespace
}  // namespace veltrin
