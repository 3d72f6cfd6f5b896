#include "VeltrinRuntime/Configuration/PanicShortcutPreference.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace veltrin {
namespace {

using Kind = PanicShortcutCodingError::Kind;

json::Json parse(const std::string& text) {
    auto value = json::parse(text);
    if (!value) throw std::logic_error("test JSON does not parse: " + text);
    return *value;
}

std::string written(const PanicShortcutPreference& preference) { return *json::write(*preference.toJson()); }

TEST(PanicShortcutPreference, DefaultIsEscapeWithControlOptionCommandAndRoundTrips) {
    const auto preference = PanicShortcutPreference::defaultValue();
    EXPECT_EQ(preference.keyCode, 53);
    EXPECT_EQ(preference.modifiers.rawValue, 7);
    EXPECT_TRUE(preference.isValid());
    EXPECT_EQ(written(preference), R"({"keyCode":53,"modifiers":7})");
    EXPECT_EQ(*PanicShortcutPreference::fromJson(parse(R"({"modifiers":7,"keyCode":53,"other":"x"})")), preference);
}

TEST(PanicShortcutPreference, ValidityNeedsASupportedKeyAndTwoOrMoreModifiers) {
    EXPECT_TRUE((PanicShortcutPreference{127, {9}}.isValid()));
    EXPECT_FALSE((PanicShortcutPreference{128, {9}}.isValid()));
    for (int raw = 0; raw <= 16; ++raw) {
        const bool twoOrMore = raw < 16 && raw != 0 && raw != 1 && raw != 2 && raw != 4 && raw != 8;
        EXPECT_EQ((PanicShortcutPreference{0, {static_cast<std::uint8_t>(raw)}}.isValid()), twoOrMore) << raw;
    }
    EXPECT_FALSE((PanicShortcutPreference{0, {255}}.isValid()));
}

TEST(PanicShortcutPreference, ReadsModifierValuesStrictly) {
    struct Case {
        std::string modifiers;
        std::optional<Kind> error;  // nothing: reads
        std::string_view text;
    };
    std::vector<Case> cases;
    for (int raw = 0; raw <= 16; ++raw) {
        const bool twoOrMore = raw != 0 && raw != 1 && raw != 2 && raw != 4 && raw != 8;
        if (raw == 16) {
            cases.push_back({"16", Kind::dataCorrupted, PanicShortcutPreference::unsupportedModifierBitsText});
        } else if (twoOrMore) {
            cases.push_back({std::to_string(raw), std::nullopt, {}});
        } else {
            cases.push_back({std::to_string(raw), Kind::dataCorrupted, PanicShortcutPreference::unsupportedShortcutText});
        }
    }
    cases.push_back({"255", Kind::dataCorrupted, PanicShortcutPreference::unsupportedModifierBitsText});
    cases.push_back({"256", Kind::typeMismatch, "typeMismatch"});  // does not fit 8 bits: never read as 0
    cases.push_back({"-3", Kind::typeMismatch, "typeMismatch"});
    cases.push_back({"true", Kind::typeMismatch, "typeMismatch"});
    cases.push_back({"7.0", Kind::typeMismatch, "typeMismatch"});
    cases.push_back({"\"7\"", Kind::typeMismatch, "typeMismatch"});

    for (const Case& c : cases) {
        const auto read = PanicShortcutPreference::fromJson(parse(R"({"keyCode":53,"modifiers":)" + c.modifiers + "}"));
        if (!c.error) {
            ASSERT_TRUE(read.has_value()) << c.modifiers;
            EXPECT_EQ(read->modifiers.rawValue, std::stoi(c.modifiers));
            continue;
        }
        ASSERT_FALSE(read.has_value()) << c.modifiers;
        EXPECT_EQ(read.error().kind, *c.error) << c.modifiers;
        EXPECT_EQ(read.error().description(), c.text) << c.modifiers;
    }
}

TEST(PanicShortcutPreference, ReadingChecksKeyCodeThenModifiersThenTheWhole) {
    struct Case {
        const char* json;
        Kind kind;
        std::string_view key;
        std::string_view description;
    };
    const Case cases[] = {
        {R"({"modifiers":7})", Kind::keyNotFound, "keyCode", "keyNotFound"},
        {R"({"keyCode":53})", Kind::keyNotFound, "modifiers", "keyNotFound"},
        {R"({"keyCode":65536,"modifiers":7})", Kind::typeMismatch, "keyCode", "typeMismatch"},
        {R"({"keyCode":53.5,"modifiers":7})", Kind::typeMismatch, "keyCode", "typeMismatch"},
        {R"([53,7])", Kind::typeMismatch, "", "typeMismatch"},
        // The modifier's own error comes before the key-code check.
        {R"({"keyCode":200,"modifiers":16})", Kind::dataCorrupted, "modifiers",
         "unsupported panic-shortcut modifier bits"},
        {R"({"keyCode":128,"modifiers":9})", Kind::dataCorrupted, "keyCode",
         "panic shortcut requires a supported key and at least two modifiers"},
        {R"({"keyCode":53,"modifiers":4})", Kind::dataCorrupted, "keyCode",
         "panic shortcut requires a supported key and at least two modifiers"},
    };
    for (const Case& c : cases) {
        const auto read = PanicShortcutPreference::fromJson(parse(c.json));
        ASSERT_FALSE(read.has_value()) << c.json;
        EXPECT_EQ(read.error().kind, c.kind) << c.json;
        EXPECT_EQ(read.error().key, c.key) << c.json;
        EXPECT_EQ(read.error().description(), c.description) << c.json;
    }
    EXPECT_EQ(*PanicShortcutPreference::fromJson(parse(R"({"keyCode":127,"modifiers":9})")),
              (PanicShortcutPreference{127, {9}}));
}

TEST(PanicShortcutPreference, WritingRefusesAnInvalidValue) {
    for (const PanicShortcutPreference& invalid :
         {PanicShortcutPreference{200, {7}}, PanicShortcutPreference{53, {1}}, PanicShortcutPreference{53, {23}}}) {
        const auto json = invalid.toJson();
        ASSERT_FALSE(json.has_value());
        EXPECT_EQ(json.error().kind, Kind::invalidValue);
        EXPECT_EQ(json.error().description(), "invalid panic shortcut");
    }
    EXPECT_EQ(*json::write(*panic_shortcut_modifiers::toJson({15})), "15");
    EXPECT_EQ(panic_shortcut_modifiers::toJson({16}).error().description(), "unsupported panic-shortcut modifier bits");
    EXPECT_EQ(panic_shortcut_modifiers::fromJson(parse("16")).error().kind, Kind::dataCorrupted);
}

TEST(PanicShortcutPreference, EqualityAndHashingUseKeyAndModifiers) {
    const PanicShortcutPreference a{53, {7}};
    const PanicShortcutPreference b{53, {11}};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, (PanicShortcutPreference{53, {7}}));
    const std::unordered_set<PanicShortcutPreference> set{a, b, PanicShortcutPreference{53, {7}}};
    EXPECT_EQ(set.size(), 2u);

    PanicShortcutModifiers modifiers{};
    modifiers.insert(PanicShortcutModifiers::control | PanicShortcutModifiers::shift);
    EXPECT_TRUE(modifiers.contains(PanicShortcutModifiers::shift));
    modifiers.remove(PanicShortcutModifiers::shift);
    EXPECT_EQ(modifiers, PanicShortcutModifiers{PanicShortcutModifiers::control});
}

}  // namespace
}  // namespace veltrin
