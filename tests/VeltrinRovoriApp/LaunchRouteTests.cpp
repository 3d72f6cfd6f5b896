#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VeltrinRovoriApp/LaunchRoute.hpp"

namespace veltrin {
namespace {

TEST(LaunchRouteTest, FirstWordDecides) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<LaunchRoute> route;
    };
    const std::vector<Case> cases = {
        {{}, LaunchRoute::gui(false)},
        {{"run"}, LaunchRoute::gui(false)},
        {{"run", "setup"}, LaunchRoute::gui(false)},
        {{"setup"}, LaunchRoute::gui(true)},
        {{"setup", "extra"}, LaunchRoute::gui(true)},
        {{"Setup"}, std::nullopt},
        {{"--setup"}, std::nullopt},
        {{" setup"}, std::nullopt},
        {{"setup "}, std::nullopt},
        {{""}, std::nullopt},
        {{"camera-test"}, LaunchRoute::cameraTest(std::nullopt)},
        {{"camera-test", "usb-0:1"}, LaunchRoute::cameraTest("usb-0:1")},
        {{"camera-test", " /dev/video0 ", "ignored"}, LaunchRoute::cameraTest(" /dev/video0 ")},
        {{"camera-test", ""}, LaunchRoute::cameraTest("")},
        {{"cameras"}, LaunchRoute::cameras()},
        {{"cameras", "extra"}, LaunchRoute::cameras()},
        {{"metrics"}, LaunchRoute::metrics()},
        {{"metrics", "extra"}, LaunchRoute::metrics()},
        {{"METRICS"}, std::nullopt},
        {{std::string("metrics\0", 8)}, std::nullopt},
        {{"\xff\xfe"}, std::nullopt},
        {{"camera-test\xc3"}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& word : c.arguments) label += "[" + word + "]";
        EXPECT_EQ(LaunchRoute::parse(c.arguments), c.route) << label;
    }
}

TEST(LaunchRouteTest, EqualityIsOverCaseAndPayload) {
    EXPECT_NE(LaunchRoute::gui(true), LaunchRoute::gui(false));
    EXPECT_NE(LaunchRoute::cameraTest(std::nullopt), LaunchRoute::cameraTest(""));
    EXPECT_NE(LaunchRoute::cameras(), LaunchRoute::metrics());
    EXPECT_EQ(LaunchRoute::cameraTest("a").description(), "cameraTest");
}

}  // namespace
}  // namespace veltrin
