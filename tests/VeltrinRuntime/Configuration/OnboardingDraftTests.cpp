#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"

#include <gtest/gtest.h>

#include <set>

#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
using Kind = ConfigurationCodingError::Kind;

const UuidBytes invitationID = *parseUuid("abcdef01-2345-4678-89ab-cdef01234567");

OnboardingDraft minimalDraft() { return OnboardingDraft{.draftID = draftA()}; }

OnboardingDraft fullDraft() {
    return OnboardingDraft{
        .schemaVersion = 1,
        .draftID = draftA(),
        .role = RuntimeRole::satellite,
        .selectedPeerID = peerA(),
        .selectedEndpointDescription = "Mesa de trabajo",
        .manualHost = "192.0.2.7",
        .port = 50001,
        .pairing = DraftPairing::candidate(invitationID, credentialA(), peerA(), Bytes(32, 7), 1765571234567),
        .cameraID = "usb-046d:0825",
        .calibration = calibrationA(),
        .calibrationNeedsRestart = true,
        .activeRollbackCalibrationNeedsRestart = true,
        .inputPermissionOnboardingVersion = 1,
    };
}

TEST(OnboardingDraft, MinimalDraftWritesFiveKeysAndEveryFieldRoundTrips) {
    EXPECT_EQ(written(minimalDraft().toJson()),
              R"({"activeRollbackCalibrationNeedsRestart":false,"calibrationNeedsRestart":false,)"
              R"("draftID":"d0000000-0000-4000-8000-00000000000a","port":48620,"schemaVersion":1})");
    EXPECT_EQ(OnboardingDraft::fromJson(minimalDraft().toJson()), minimalDraft());

    const json::Json json = fullDraft().toJson();
    EXPECT_EQ(keysOf(json).size(), 13u);
    EXPECT_EQ(OnboardingDraft::fromJson(json), fullDraft());

    const OnboardingDraft fresh = OnboardingDraft::fresh();
    OnboardingDraft expected = minimalDraft();
    expected.draftID = fresh.draftID;
    EXPECT_EQ(fresh, expected);
    EXPECT_NE(OnboardingDraft::fresh().draftID, fresh.draftID);
}

TEST(OnboardingDraft, ReadingDefaultsNullsAndFailures) {
    const std::string base = R"("schemaVersion":1,"draftID":"D0000000-0000-4000-8000-00000000000A","port":48620)";
    // A missing rollback flag is false; nulls of optional keys are absent; unknown keys are ignored.
    const auto read = OnboardingDraft::fromJson(
        parse("{" + base + R"(,"calibrationNeedsRestart":true,"role":null,"pairing":null,"later":[1]})"));
    ASSERT_TRUE(read.has_value()) << read.error().description();
    OnboardingDraft expected = minimalDraft();
    expected.calibrationNeedsRestart = true;
    EXPECT_EQ(*read, expected);
    // Any schema number reads here; the draft store and the validator judge it.
    EXPECT_EQ(OnboardingDraft::fromJson(parse(
                  R"({"schemaVersion":7,"draftID":"d0000000-0000-4000-8000-00000000000a","port":1,"calibrationNeedsRestart":false})"))
                  ->schemaVersion,
              7);

    struct Case {
        std::string json;
        Kind kind;
        std::string path;
        std::string description;
    };
    const std::string withFlag = base + R"(,"calibrationNeedsRestart":false)";
    const Case cases[] = {
        {"{" + base + "}", Kind::keyNotFound, "calibrationNeedsRestart", "keyNotFound"},
        {"{" + base + R"(,"calibrationNeedsRestart":null})", Kind::valueNotFound, "calibrationNeedsRestart",
         "valueNotFound"},
        {"{" + base + R"(,"calibrationNeedsRestart":0})", Kind::typeMismatch, "calibrationNeedsRestart", "typeMismatch"},
        {"{" + withFlag + R"(,"activeRollbackCalibrationNeedsRestart":"no"})", Kind::typeMismatch,
         "activeRollbackCalibrationNeedsRestart", "typeMismatch"},
        {R"({"schemaVersion":1,"draftID":"abc","port":1,"calibrationNeedsRestart":false})", Kind::dataCorrupted,
         "draftID", "DraftID no es un UUID válido: abc"},
        {R"({"schemaVersion":1,"port":1,"calibrationNeedsRestart":false})", Kind::keyNotFound, "draftID", "keyNotFound"},
        {R"({"schemaVersion":1,"draftID":"d0000000-0000-4000-8000-00000000000a","port":70000,"calibrationNeedsRestart":false})",
         Kind::typeMismatch, "port", "typeMismatch"},
        {R"({"schemaVersion":1,"draftID":"d0000000-0000-4000-8000-00000000000a","port":-1,"calibrationNeedsRestart":false})",
         Kind::typeMismatch, "port", "typeMismatch"},
        {R"({"schemaVersion":1,"draftID":"d0000000-0000-4000-8000-00000000000a","port":48620.0,"calibrationNeedsRestart":false})",
         Kind::typeMismatch, "port", "typeMismatch"},
        {"{" + withFlag + R"(,"role":"Satellite"})", Kind::dataCorrupted, "role", "unknown RuntimeRole value: Satellite"},
        {"{" + withFlag + R"(,"selectedPeerID":{"value":""}})", Kind::dataCorrupted, "selectedPeerID.value",
         "PeerID no es un UUID válido: "},
        {"{" + withFlag + R"(,"pairing":{"invitation":{},"reuseActive":{}}})", Kind::typeMismatch, "pairing",
         "Invalid number of keys found, expected one."},
        {"{" + withFlag + R"(,"manualHost":7})", Kind::typeMismatch, "manualHost", "typeMismatch"},
        {"{" + withFlag + R"(,"calibration":[]})", Kind::typeMismatch, "calibration", "typeMismatch"},
        {"{" + withFlag + R"(,"inputPermissionOnboardingVersion":true})", Kind::typeMismatch,
         "inputPermissionOnboardingVersion", "typeMismatch"},
        {"null", Kind::typeMismatch, "", "typeMismatch"},
    };
    for (const Case& c : cases) {
        const auto failed = OnboardingDraft::fromJson(parse(c.json));
        ASSERT_FALSE(failed.has_value()) << c.json;
        EXPECT_EQ(failed.error().kind, c.kind) << c.json;
        EXPECT_EQ(failed.error().codingPathText(), c.path) << c.json;
        EXPECT_EQ(failed.error().description(), c.description) << c.json;
    }
}

TEST(OnboardingDraft, ReconfiguringStartsFromTheCommittedConfiguration) {
    const ActiveConfig active{
        .role = RuntimeRole::host,
        .expectedPeerID = peerA(),
        .peerHost = "mesa-2.local",
        .port = 0,
        .cameraID = std::nullopt,
        .calibration = calibrationA(),
        .credentialID = credentialA(),
        .committedDraftID = draftA(),
        .inputMode = InputMode::control,
        .panicShortcut = PanicShortcutPreference{12, {3}},
        .inputPermissionOnboardingVersion = 1,
    };
    const OnboardingDraft draft = OnboardingDraft::reconfiguring(active);
    OnboardingDraft expected{
        .schemaVersion = 1,
        .draftID = draft.draftID,
        .role = RuntimeRole::host,
        .selectedPeerID = peerA(),
        .selectedEndpointDescription = std::nullopt,
        .manualHost = "mesa-2.local",
        .port = 48620,
        .pairing = DraftPairing::reuseActive(peerA(), credentialA()),
        .cameraID = std::nullopt,
        .calibration = std::nullopt,  // a calibration without a camera is not carried over
        .calibrationNeedsRestart = true,
        .activeRollbackCalibrationNeedsRestart = false,
        .inputPermissionOnboardingVersion = 1,
    };
    EXPECT_EQ(draft, expected);
    EXPECT_NE(draft.draftID, draftA());

    std::set<std::string> drafts;
    for (int i = 0; i < 8; ++i) drafts.insert(OnboardingDraft::reconfiguring(active).draftID.value());
    EXPECT_EQ(drafts.size(), 8u);

    ActiveConfig withCamera = active;
    withCamera.cameraID = "cam";
    withCamera.port = 50000;
    withCamera.credentialID.reset();
    const OnboardingDraft kept = OnboardingDraft::reconfiguring(withCamera);
    EXPECT_EQ(kept.calibration, calibrationA());
    EXPECT_FALSE(kept.calibrationNeedsRestart);
    EXPECT_EQ(kept.port, 50000);
    EXPECT_EQ(kept.pairing, std::nullopt);  // an expected peer without a credential

    ActiveConfig bare = withCamera;
    bare.calibration.reset();
    bare.expectedPeerID.reset();
    bare.credentialID = credentialA();
    const OnboardingDraft plain = OnboardingDraft::reconfiguring(bare);
    EXPECT_EQ(plain.calibration, std::nullopt);
    EXPECT_FALSE(plain.calibrationNeedsRestart);
    EXPECT_EQ(plain.pairing, std::nullopt);
    EXPECT_EQ(plain.selectedPeerID, std::nullopt);
}

TEST(OnboardingDraft, EqualityCoversTheRollbackFlag) {
    OnboardingDraft other = fullDraft();
    other.activeRollbackCalibrationNeedsRestart = false;
    EXPECT_NE(other, fullDraft());
    other = fullDraft();
    std::get<DraftPairing::Candidate>(other.pairing->value).authenticatedAtMs.reset();
    EXPECT_NE(other, fullDraft());
}

}  // namespace
}  // namespace veltrin
