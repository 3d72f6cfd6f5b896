#include "VeltrinRuntime/Configuration/DraftPairing.hpp"

#include <gtest/gtest.h>

#include "Toolkit/Base64.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
using Kind = ConfigurationCodingError::Kind;

constexpr const char* invitationUpper = "ABCDEF01-2345-4678-89AB-CDEF01234567";
const UuidBytes invitationID = *parseUuid(invitationUpper);

Bytes hashOf(std::size_t length) { return Bytes(length, 0x5a); }

TEST(DraftPairing, WritesEachCaseAsOneKeyWithUpperCaseInvitationAndPaddedBase64) {
    EXPECT_EQ(written(DraftPairing::reuseActive(peerA(), credentialA()).toJson()),
              R"({"reuseActive":{"credentialID":"c0000000-0000-4000-8000-00000000000a",)"
              R"("peerID":{"value":"11111111-2222-4333-8444-555555555555"}}})");
    EXPECT_EQ(written(DraftPairing::invitation(invitationID, peerB()).toJson()),
              R"({"invitation":{"hostPeerID":{"value":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"},)"
              R"("invitationID":"ABCDEF01-2345-4678-89AB-CDEF01234567"}})");

    const auto pending = DraftPairing::candidate(invitationID, credentialA(), peerA(), hashOf(32), std::nullopt);
    const json::Json before = pending.toJson();
    EXPECT_FALSE(before["candidate"].contains("authenticatedAtMs"));
    EXPECT_EQ(before["candidate"]["transcriptHash"], base64Encode(hashOf(32)));
    EXPECT_EQ(before["candidate"]["transcriptHash"].get<std::string>().size(), 44u);
    EXPECT_EQ(before["candidate"]["invitationID"], invitationUpper);

    const auto committed = DraftPairing::candidate(invitationID, credentialA(), peerA(), hashOf(32), 1765571234567);
    EXPECT_EQ(committed.toJson()["candidate"]["authenticatedAtMs"], 1765571234567);
    for (const DraftPairing& pairing : {DraftPairing::reuseActive(peerA(), credentialA()),
                                        DraftPairing::invitation(invitationID, peerB()), pending, committed}) {
        EXPECT_EQ(DraftPairing::fromJson(pairing.toJson()), pairing) << pairing.description();
    }
    EXPECT_NE(pending, committed);
}

TEST(DraftPairing, ReadingTable) {
    const std::string peer = R"({"value":"11111111-2222-4333-8444-555555555555"})";
    const std::string credential = R"("c0000000-0000-4000-8000-00000000000a")";
    const std::string hash32 = "\"" + base64Encode(hashOf(32)) + "\"";
    auto candidate = [&](const std::string& hash, const std::string& extra = "") {
        return R"({"candidate":{"invitationID":"abcdef01-2345-4678-89ab-cdef01234567","credentialID":)" + credential +
               R"(,"peerID":)" + peer + R"(,"transcriptHash":)" + hash + extra + "}}";
    };
    const std::string invitation =
        R"({"invitationID":"abcdef01-2345-4678-89ab-cdef01234567","hostPeerID":)" + peer + "}";

    struct Reads {
        std::string json;
        DraftPairing expected;
    };
    const Reads reads[] = {
        // Lower-case invitation IDs read; an unknown key beside the one case key is ignored.
        {R"({"invitation":)" + invitation + R"(,"other":{"x":1}})", DraftPairing::invitation(invitationID, peerA())},
        {candidate(hash32), DraftPairing::candidate(invitationID, credentialA(), peerA(), hashOf(32), std::nullopt)},
        {candidate(hash32, R"(,"authenticatedAtMs":null)"),
         DraftPairing::candidate(invitationID, credentialA(), peerA(), hashOf(32), std::nullopt)},
        {candidate(hash32, R"(,"authenticatedAtMs":-5)"),
         DraftPairing::candidate(invitationID, credentialA(), peerA(), hashOf(32), -5)},
        // Any length reads; the validator refuses it.
        {candidate("\"" + base64Encode(hashOf(31)) + "\""),
         DraftPairing::candidate(invitationID, credentialA(), peerA(), hashOf(31), std::nullopt)},
        {candidate(R"("")"), DraftPairing::candidate(invitationID, credentialA(), peerA(), {}, std::nullopt)},
    };
    for (const Reads& r : reads) {
        const auto read = DraftPairing::fromJson(parse(r.json));
        ASSERT_TRUE(read.has_value()) << r.json << ": " << read.error().description();
        EXPECT_EQ(*read, r.expected) << r.json;
    }

    struct Fails {
        std::string json;
        Kind kind;
        std::string path;
        std::string description;
    };
    const std::string oneKey = "Invalid number of keys found, expected one.";
    const Fails fails[] = {
        {R"({"invitation":)" + invitation + R"(,"candidate":{}})", Kind::typeMismatch, "", oneKey},
        {R"({"reuseActive":{},"invitation":{}})", Kind::typeMismatch, "", oneKey},
        {R"({})", Kind::typeMismatch, "", oneKey},
        {R"({"Invitation":)" + invitation + "}", Kind::typeMismatch, "", oneKey},
        {R"("invitation")", Kind::typeMismatch, "", "typeMismatch"},
        {R"({"invitation":null})", Kind::typeMismatch, "invitation", "typeMismatch"},
        {R"({"invitation":{"invitationID":"not-a-uuid","hostPeerID":)" + peer + "}}", Kind::dataCorrupted,
         "invitation.invitationID", "invalid UUID string: not-a-uuid"},
        {R"({"invitation":{"invitationID":"abcdef01-2345-4678-89ab-cdef01234567"}})", Kind::keyNotFound,
         "invitation.hostPeerID", "keyNotFound"},
        {R"({"reuseActive":{"peerID":)" + peer + R"(,"credentialID":"abc"}})", Kind::dataCorrupted,
         "reuseActive.credentialID", "CredentialID no es un UUID válido: abc"},
        {R"({"reuseActive":{"peerID":{"value":"abc"},"credentialID":)" + credential + "}}", Kind::dataCorrupted,
         "reuseActive.peerID.value", "PeerID no es un UUID válido: abc"},
        {candidate(R"("WlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlpaWlo")"), Kind::dataCorrupted, "candidate.transcriptHash",
         "not padded standard Base64"},
        {candidate(R"("!!!!")"), Kind::dataCorrupted, "candidate.transcriptHash", "not padded standard Base64"},
        {candidate(R"([90,90])"), Kind::typeMismatch, "candidate.transcriptHash", "typeMismatch"},
        {candidate(hash32, R"(,"authenticatedAtMs":1.5)"), Kind::typeMismatch, "candidate.authenticatedAtMs",
         "typeMismatch"},
        {R"({"candidate":{"invitationID":"abcdef01-2345-4678-89ab-cdef01234567","credentialID":)" + credential +
             R"(,"peerID":)" + peer + "}}",
         Kind::keyNotFound, "candidate.transcriptHash", "keyNotFound"},
    };
    for (const Fails& f : fails) {
        const auto read = DraftPairing::fromJson(parse(f.json));
        ASSERT_FALSE(read.has_value()) << f.json;
        EXPECT_EQ(read.error().kind, f.kind) << f.json;
        EXPECT_EQ(read.error().codingPathText(), f.path) << f.json;
        EXPECT_EQ(read.error().description(), f.description) << f.json;
    }
}

TEST(DraftPairing, ReferencedIdentifiersFollowTheCase) {
    const auto reuse = DraftPairing::reuseActive(peerA(), credentialA());
    const auto pending = DraftPairing::invitation(invitationID, peerB());
    const auto candidate = DraftPairing::candidate(invitationID, credentialB(), peerA(), hashOf(32), std::nullopt);
    EXPECT_EQ(reuse.referencedCredentialID(), credentialA());
    EXPECT_EQ(reuse.referencedInvitationID(), std::nullopt);
    EXPECT_EQ(pending.referencedCredentialID(), std::nullopt);
    EXPECT_EQ(pending.referencedInvitationID(), invitationID);
    EXPECT_EQ(candidate.referencedCredentialID(), credentialB());
    EXPECT_EQ(candidate.referencedInvitationID(), invitationID);
    EXPECT_EQ(candidate.kind(), DraftPairing::Case::candidate);
    EXPECT_EQ(pending.description(), "invitation");
}

}  // namespace
}  // namespace veltrin
