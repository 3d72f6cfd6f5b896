#include "VeltrinRuntime/Configuration/InputMode.hpp"

#include <gtest/gtest.h>

namespace veltrin {
namespace {

TEST(InputMode, TextFormIsExactlyTheTwoCaseNames) {
    EXPECT_EQ(allInputModes, (std::array{InputMode::rovori, InputMode::control}));
    for (InputMode mode : allInputModes) {
        EXPECT_EQ(inputModeFromRawValue(rawValue(mode)), mode);
        EXPECT_EQ(description(mode), rawValue(mode));
    }
    EXPECT_EQ(rawValue(InputMode::control), "control");
    for (const char* text : {"", "Control", "rovori ", "measure"}) EXPECT_EQ(inputModeFromRawValue(text), std::nullopt) << text;
}

TEST(InputMode, JsonIsTheBareTextAndReadingRefusesAnythingElse) {
    for (InputMode mode : allInputModes) {
        EXPECT_EQ(inputModeToJson(mode), json::Json(std::string(rawValue(mode))));
        EXPECT_EQ(inputModeFromJson(inputModeToJson(mode)), mode);
    }
    const auto capital = inputModeFromJson(json::Json("Control"));
    ASSERT_FALSE(capital.has_value());
    EXPECT_EQ(capital.error().kind, ConfigurationCodingError::Kind::dataCorrupted);
    EXPECT_EQ(capital.error().description(), "unknown InputMode value: Control");
    for (const json::Json& other : {json::Json(1), json::Json(nullptr), json::Json::object()}) {
        EXPECT_EQ(inputModeFromJson(other).error().kind, ConfigurationCodingError::Kind::typeMismatch) << other.dump();
    }
}

}  // namespace
}  // namespace veltrin
