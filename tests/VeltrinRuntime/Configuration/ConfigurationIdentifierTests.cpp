#include "VeltrinRuntime/Configuration/CredentialID.hpp"
#include "VeltrinRuntime/Configuration/DraftID.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <unordered_set>

namespace veltrin {
namespace {

constexpr std::string_view lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";

static_assert(!std::is_convertible_v<CredentialID, DraftID> && !std::is_convertible_v<DraftID, CredentialID>);
static_assert(!std::is_constructible_v<DraftID, CredentialID>);

template <typename Identifier>
class ConfigurationIdentifier : public ::testing::Test {};
using Identifiers = ::testing::Types<CredentialID, DraftID>;
TYPED_TEST_SUITE(ConfigurationIdentifier, Identifiers);

std::string typeName(const CredentialID*) { return "CredentialID"; }
std::string typeName(const DraftID*) { return "DraftID"; }

TYPED_TEST(ConfigurationIdentifier, RefusesEverythingButTheHyphenatedFormWithTheExactText) {
    const std::string name = typeName(static_cast<const TypeParam*>(nullptr));
    const char* refused[] = {
        "",
        "abc",
        "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "0f8fad5bd9cb469fa16570867728950e",
        " 0f8fad5b-d9cb-469f-a165-70867728950e",
        "0f8fad5b-d9cb-469f-a165-70867728950e\n",
        "0f8fad5b-d9cb-469f-a165-70867728950g",
        "0f8fad5b-d9cb-469f-a165_70867728950e",
        "0f8fad5b-d9cb-469f-a16-570867728950e",
    };
    for (const char* text : refused) {
        EXPECT_EQ(TypeParam::fromUuidString(text), std::nullopt) << text;
        const auto decoded = TypeParam::fromJson(json::Json(text));
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_EQ(decoded.error().kind, ConfigurationCodingError::Kind::dataCorrupted) << text;
        EXPECT_EQ(decoded.error().description(), name + " no es un UUID válido: " + text) << text;
    }
    // Nothing after the colon and space for the empty text.
    EXPECT_EQ(TypeParam::fromJson(json::Json("")).error().description(), name + " no es un UUID válido: ");
    for (const json::Json& notAString : {json::Json(5), json::Json(nullptr), json::Json{{"value", lower}}}) {
        EXPECT_EQ(TypeParam::fromJson(notAString).error().kind, ConfigurationCodingError::Kind::typeMismatch);
    }
}

TYPED_TEST(ConfigurationIdentifier, EveryWayOfMakingOneGivesTheLowerCaseText) {
    const UuidBytes bytes = *parseUuid(upper);
    const TypeParam fromBytes(bytes);
    const auto fromLower = TypeParam::fromUuidString(lower);
    const auto fromUpper = TypeParam::fromUuidString(upper);
    const auto decoded = TypeParam::fromJson(json::Json(upper));
    ASSERT_TRUE(fromLower && fromUpper && decoded);
    for (const TypeParam& id : {*fromLower, *fromUpper, *decoded}) {
        EXPECT_EQ(id, fromBytes);
        EXPECT_EQ(std::hash<TypeParam>{}(id), std::hash<TypeParam>{}(fromBytes));
    }
    EXPECT_EQ(fromBytes.value(), lower);
    EXPECT_EQ(fromBytes.description(), lower);
    // Written back as a bare string in lower case.
    EXPECT_EQ(*json::write(decoded->toJson()), "\"" + std::string(lower) + "\"");

    std::unordered_set<std::string> seen;
    for (int i = 0; i < 32; ++i) {
        const std::string value = TypeParam::random().value();
        EXPECT_EQ(value.size(), 36u);
        EXPECT_EQ(canonicalUuid(value), value) << value;  // canonical, so lower case
        EXPECT_EQ(value[14], '4') << value;
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 32u);
}

}  // namespace
}  // namespace veltrin
