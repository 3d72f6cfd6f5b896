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

}  // namespace
}  // namespace veltrin
