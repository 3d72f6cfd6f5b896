#include <gtest/gtest.h>

#include "VeltrinRuntime/AppConfig.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"

namespace veltrin::configuration_test {
namespace {

TEST(AppConfigTest, ReadsTheLegacyLayoutAndWritesItBack) {
    const auto full = AppConfig::fromJson(parse(
        R"({"role":"satellite","peerHost":"h","port":7,"cameraID":"c","calibration":)" +
        written(calibrationA().toJson()) + R"(,"other":[1]})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (AppConfig{"satellite", "h", 7, "c", calibrationA()}));
    EXPECT_EQ(AppConfig::fromJson(full->toJson()), *full);

    const auto nulls = AppConfig::fromJson(parse(R"({"role":"x","peerHost":null,"port":0,"cameraID":null})"));
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, (AppConfig{"x", std::nullopt, 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(written(nulls->toJson()), R"({"port":0,"role":"x"})");

    for (const char* bad : {R"({"port":1})", R"({"role":1,"port":1})", R"({"role":"host","port":-1})",
                            R"({"role":"host","port":1.5})", R"({"role":"host","port":1,"calibration":3})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(AppConfig::fromJson(parse(bad)));
    }
}

}  // namespace
}  // namespace veltrin::configuration_test
