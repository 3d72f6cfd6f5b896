#include "VeltrinRuntime/Configuration/ActiveConfig.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
using Kind = ConfigurationCodingError::Kind;

ActiveConfig minimal() { return ActiveConfig{.role = RuntimeRole::satellite, .port = 48620}; }

ActiveConfig full() {
    return ActiveConfig{
        .schemaVersion = 3,
        .role = RuntimeRole::host,
        .expectedPeerID = peerA(),
        .peerHost = "mesa-2.local",
        .port = 50000,
        .cameraID = "usb-046d:0825",
        .calibration = calibrationA(),
        .credentialID = credentialA(),
        .committedDraftID = draftA(),
        .inputMode = InputMode::control,
        .panicShortcut = PanicShortcutPreference{127, {9}},
        .inputPermissionOnboardingVersion = 1,
    };
}

TEST(ActiveConfig, MinimalSchemaThreeWritesFiveKeysAndReadsBackEqual) {
    const auto json = minimal().toJson();
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(written(*json),
              R"({"inputMode":"rovori","panicShortcut":{"keyCode":53,"modifiers":7},"port":48620,)"
              R"("role":"satellite","schemaVersion":3})");
    EXPECT_EQ(ActiveConfig::fromJson(*json), minimal());
}

TEST(ActiveConfig, FullSchemaThreeRoundTripsAndReadingNormalisesIdentifiers) {
    const auto json = full().toJson();
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(keysOf(*json), (std::vector<std::string>{"calibration", "cameraID", "committedDraftID", "credentialID",
                                                       "expectedPeerID", "inputMode", "inputPermissionOnboardingVersion",
                                                       "panicShortcut", "peerHost", "port", "role", "schemaVersion"}));
    EXPECT_EQ((*json)["credentialID"], "c0000000-0000-4000-8000-00000000000a");
    EXPECT_EQ((*json)["expectedPeerID"], parse(R"({"value":"11111111-2222-4333-8444-555555555555"})"));
    EXPECT_EQ(ActiveConfig::fromJson(*json), full());

    // Upper case on reading, unknown keys and nulls for optional keys.
    json::Json edited = *json;
    edited["credentialID"] = "C0000000-0000-4000-8000-00000000000A";
    edited["expectedPeerID"]["value"] = "11111111-2222-4333-8444-555555555555";
    edited["futureKey"] = {{"x", 1}};
    EXPECT_EQ(ActiveConfig::fromJson(edited), full());
    for (const char* key : {"expectedPeerID", "peerHost", "cameraID", "calibration", "credentialID", "committedDraftID",
                            "inputPermissionOnboardingVersion"}) {
        json::Json nulled = *json;
        nulled[key] = nullptr;
        const auto read = ActiveConfig::fromJson(nulled);
        ASSERT_TRUE(read.has_value()) << key;
        EXPECT_EQ(read->toJson()->contains(key), false) << key;
    }
}

TEST(ActiveConfig, SchemaTwoReadsWithRovoriAndTheDefaultShortcutAndIsWrittenInTheOlderLayout) {
    const auto read = ActiveConfig::fromJson(parse(
        R"({"schemaVersion":2,"role":"host","port":48620,"inputMode":"Control","panicShortcut":{"keyCode":900}})"));
    ASSERT_TRUE(read.has_value()) << read.error().description();
    EXPECT_EQ(read->schemaVersion, 2);
    EXPECT_EQ(read->inputMode, InputMode::rovori);
    EXPECT_EQ(read->panicShortcut, PanicShortcutPreference::defaultValue());

    ActiveConfig older = full();
    older.schemaVersion = 2;
    older.panicShortcut = PanicShortcutPreference{200, {1}};  // not written, so not refused
    const auto json = older.toJson();
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(keysOf(*json), (std::vector<std::string>{"calibration", "cameraID", "committedDraftID", "credentialID",
                                                       "expectedPeerID", "peerHost", "port", "role", "schemaVersion"}));
    ActiveConfig expected = full();
    expected.schemaVersion = 2;
    expected.inputMode = InputMode::rovori;
    expected.panicShortcut = PanicShortcutPreference::defaultValue();
    expected.inputPermissionOnboardingVersion.reset();
    EXPECT_EQ(ActiveConfig::fromJson(*json), expected);
}

TEST(ActiveConfig, WritingSchemaThreeRefusesAnInvalidShortcut) {
    ActiveConfig config = minimal();
    config.panicShortcut = PanicShortcutPreference{53, {4}};
    const auto json = config.toJson();
    ASSERT_FALSE(json.has_value());
    EXPECT_EQ(json.error().kind, Kind::invalidValue);
    EXPECT_EQ(json.error().description(), "invalid panic shortcut");
    EXPECT_EQ(json.error().codingPathText(), "panicShortcut");
}

TEST(ActiveConfig, BadFilesFailWithTheFirstErrorInReadingOrder) {
    struct Case {
        const char* json;
        Kind kind;
        const char* path;
        const char* description;
    };
    const std::string shortcut = R"("inputMode":"rovori","panicShortcut":{"keyCode":53,"modifiers":7})";
    const Case cases[] = {
        {R"({"schemaVersion":1,"role":"host","port":1})", Kind::dataCorrupted, "schemaVersion",
         "unsupported active-config schema"},
        {R"({"schemaVersion":4,"role":"host","port":1,"inputMode":"rovori"})", Kind::dataCorrupted, "schemaVersion",
         "unsupported active-config schema"},
        // The missing role is found before the version is judged.
        {R"({"schemaVersion":4,"port":1})", Kind::keyNotFound, "role", "keyNotFound"},
        {R"({"schemaVersion":4,"role":null,"port":1})", Kind::valueNotFound, "role", "valueNotFound"},
        {R"({"role":"host","port":1})", Kind::keyNotFound, "schemaVersion", "keyNotFound"},
        {R"({"schemaVersion":3.0,"role":"host","port":1})", Kind::typeMismatch, "schemaVersion", "typeMismatch"},
        {R"({"schemaVersion":3,"role":"Host","port":1})", Kind::dataCorrupted, "role", "unknown RuntimeRole value: Host"},
        {R"({"schemaVersion":3,"role":"host","port":1,"inputMode":"Control"})", Kind::dataCorrupted, "inputMode",
         "unknown InputMode value: Control"},
        {R"({"schemaVersion":3,"role":"host","port":1})", Kind::keyNotFound, "inputMode", "keyNotFound"},
        {R"({"schemaVersion":3,"role":"host","port":1,"inputMode":"control"})", Kind::keyNotFound, "panicShortcut",
         "keyNotFound"},
        {R"({"schemaVersion":3,"role":"host","port":1,"inputMode":"control","panicShortcut":{"keyCode":53,"modifiers":4}})",
         Kind::dataCorrupted, "panicShortcut.keyCode", "panic shortcut requires a supported key and at least two modifiers"},
        {R"({"schemaVersion":3,"role":"host","port":1,"inputMode":"control","panicShortcut":{"keyCode":53,"modifiers":16}})",
         Kind::dataCorrupted, "panicShortcut.modifiers", "unsupported panic-shortcut modifier bits"},
        {R"({"schemaVersion":3,"role":"host","port":70000})", Kind::typeMismatch, "port", "typeMismatch"},
        {R"({"schemaVersion":3,"role":"host","port":-1})", Kind::typeMismatch, "port", "typeMismatch"},
        {R"({"schemaVersion":3,"role":"host","port":48620.0})", Kind::typeMismatch, "port", "typeMismatch"},
        {R"({"schemaVersion":3,"role":"host","port":true})", Kind::typeMismatch, "port", "typeMismatch"},
        {R"({"schemaVersion":3,"role":"host","port":"48620"})", Kind::typeMismatch, "port", "typeMismatch"},
        {R"({"schemaVersion":3,"role":"host"})", Kind::keyNotFound, "port", "keyNotFound"},
        {R"({"schemaVersion":3,"role":"host","port":1,"committedDraftID":"abc"})", Kind::dataCorrupted,
         "committedDraftID", "DraftID no es un UUID válido: abc"},
        {R"({"schemaVersion":3,"role":"host","port":1,"credentialID":""})", Kind::dataCorrupted, "credentialID",
         "CredentialID no es un UUID válido: "},
        {R"({"schemaVersion":3,"role":"host","port":1,"expectedPeerID":{"value":"x"}})", Kind::dataCorrupted,
         "expectedPeerID.value", "PeerID no es un UUID válido: x"},
        {R"({"schemaVersion":3,"role":"host","port":1,"expectedPeerID":"11111111-2222-4333-8444-555555555555"})",
         Kind::typeMismatch, "expectedPeerID", "typeMismatch"},
        {R"({"schemaVersion":3,"role":"host","port":1,"calibration":{"neutral":{}}})", Kind::keyNotFound, "calibration",
         "keyNotFound"},
        {R"({"schemaVersion":3,"role":"host","port":1,"inputPermissionOnboardingVersion":1.5})", Kind::typeMismatch,
         "inputPermissionOnboardingVersion", "typeMismatch"},
        {R"([3])", Kind::typeMismatch, "", "typeMismatch"},
    };
    for (const Case& c : cases) {
        const auto read = ActiveConfig::fromJson(parse(c.json));
        ASSERT_FALSE(read.has_value()) << c.json;
        EXPECT_EQ(read.error().kind, c.kind) << c.json;
        EXPECT_EQ(read.error().codingPathText(), c.path) << c.json;
        EXPECT_EQ(read.error().description(), c.description) << c.json;
    }
    // The same file with a valid tail reads, so each case above fails only where it says.
    EXPECT_TRUE(ActiveConfig::fromJson(parse(R"({"schemaVersion":3,"role":"host","port":65535,)" + shortcut + "}")));
}

TEST(ActiveConfig, EqualityCoversEveryField) {
    EXPECT_EQ(full(), full());
    std::vector<std::function<void(ActiveConfig&)>> edits = {
        [](ActiveConfig& c) { c.schemaVersion = 2; },
        [](ActiveConfig& c) { c.role = RuntimeRole::satellite; },
        [](ActiveConfig& c) { c.expectedPeerID = peerB(); },
        [](ActiveConfig& c) { c.peerHost.reset(); },
        [](ActiveConfig& c) { c.port = 1; },
        [](ActiveConfig& c) { c.cameraID = "other"; },
        [](ActiveConfig& c) { c.calibration->neutral.pitchMax = -14; },
        [](ActiveConfig& c) { c.credentialID = credentialB(); },
        [](ActiveConfig& c) { c.committedDraftID.reset(); },
        [](ActiveConfig& c) { c.inputMode = InputMode::rovori; },
        [](ActiveConfig& c) { c.panicShortcut.modifiers = {11}; },
        [](ActiveConfig& c) { c.inputPermissionOnboardingVersion = 2; },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        ActiveConfig changed = full();
        edits[i](changed);
        EXPECT_NE(changed, full()) << "field " << i + 1;
    }
}

}  // namespace
}  // namespace veltrin
