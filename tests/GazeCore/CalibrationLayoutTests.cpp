#include "GazeCore/CalibrationLayout.hpp"
#include "GazeCore/CalibrationPlan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace veltrin {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

CalibrationDisplay display(std::string id, double x, double y = 0, bool isMain = false, std::string name = "Pantalla",
                           double width = 1000, double height = 500) {
    return CalibrationDisplay{std::move(id), std::move(name), {x, y, width, height}, isMain};
}

std::vector<CalibrationDisplay> manyDisplays(int count) {
    std::vector<CalibrationDisplay> displays;
    for (int i = 0; i < count; ++i) displays.push_back(display("d" + std::to_string(i), i * 1000.0, 0, i == 0));
    return displays;
}

TEST(CalibrationLayout, ValidationRunsItsChecksInOrder) {
    const CalibrationPoint camera{0, 0};
    const CalibrationDisplay main = display("a", 0, 0, true);
    struct Case {
        const char* name;
        std::vector<CalibrationDisplay> displays;
        CalibrationPoint camera;
        std::optional<CalibrationCameraMount> mount;
        std::optional<CalibrationLayoutError> error;
    } cases[] = {
        {"none", {}, {nan, 0}, std::nullopt, CalibrationLayoutError::noDisplays},
        {"sixteen", manyDisplays(16), camera, std::nullopt, std::nullopt},
        {"seventeen before camera", manyDisplays(17), {inf, 0}, std::nullopt, CalibrationLayoutError::tooManyDisplays},
        {"camera before displays", {display(" ", 0)}, {0, nan}, std::nullopt, CalibrationLayoutError::invalidCamera},
        {"camera even with a mount", {main}, {inf, 0}, CalibrationCameraMount{"a", CalibrationCameraEdge::top, 0.5},
         CalibrationLayoutError::invalidCamera},
        {"blank id", {display(" \n\t", 0, 0, true)}, camera, std::nullopt, CalibrationLayoutError::invalidDisplay},
        {"unicode blank id", {display("\u00A0\u2028\u3000", 0, 0, true)}, camera, std::nullopt, CalibrationLayoutError::invalidDisplay},
        {"empty name", {display("a", 0, 0, true, "")}, camera, std::nullopt, CalibrationLayoutError::invalidDisplay},
        {"zero width", {display("a", 0, 0, true, "A", 0)}, camera, std::nullopt, CalibrationLayoutError::invalidDisplay},
        {"too wide", {display("a", 0, 0, true, "A", 100000.5)}, camera, std::nullopt, CalibrationLayoutError::invalidDisplay},
        {"widest", {display("a", 0, 0, true, "A", 100000, 100000)}, camera, std::nullopt, std::nullopt},
        {"NaN origin", {display("a", nan, 0, true)}, camera, std::nullopt, CalibrationLayoutError::invalidDisplay},
        {"display before duplicate", {main, display("a", 10, 0, false, "")}, camera, std::nullopt, CalibrationLayoutError::invalidDisplay},
        {"ids differ by a space", {main, display(" a", 1000)}, camera, std::nullopt, CalibrationLayoutError::duplicateDisplay},
        {"ids differ by a no-break space", {main, display("a\u00A0", 1000)}, camera, std::nullopt, CalibrationLayoutError::duplicateDisplay},
        {"duplicate before main", {display("a", 0), display("a", 1000)}, camera, std::nullopt, CalibrationLayoutError::duplicateDisplay},
        {"no main", {display("a", 0), display("b", 1000)}, camera, std::nullopt, CalibrationLayoutError::invalidMainDisplay},
        {"two mains", {main, display("b", 1000, 0, true)}, camera, std::nullopt, CalibrationLayoutError::invalidMainDisplay},
        {"mount fraction 1", {main}, camera, CalibrationCameraMount{"a", CalibrationCameraEdge::left, 1}, std::nullopt},
        {"mount fraction -0", {main}, camera, CalibrationCameraMount{"a", CalibrationCameraEdge::left, -0.0}, std::nullopt},
        {"mount fraction 1.0001", {main}, camera, CalibrationCameraMount{"a", CalibrationCameraEdge::left, 1.0001},
         CalibrationLayoutError::invalidCamera},
        {"mount fraction NaN", {main}, camera, CalibrationCameraMount{"a", CalibrationCameraEdge::left, nan},
         CalibrationLayoutError::invalidCamera},
        {"mount on unknown display", {main}, camera, CalibrationCameraMount{"b", CalibrationCameraEdge::top, 0.5},
         CalibrationLayoutError::invalidCamera},
        {"mount id compared untrimmed", {main}, camera, CalibrationCameraMount{" a", CalibrationCameraEdge::top, 0.5},
         CalibrationLayoutError::invalidCamera},
    };
    for (const Case& c : cases) {
        auto layout = CalibrationLayout::make(c.displays, c.camera, c.mount);
        if (c.error) {
            ASSERT_FALSE(layout.has_value()) << c.name;
            EXPECT_EQ(layout.error(), *c.error) << c.name;
        } else {
            ASSERT_TRUE(layout.has_value()) << c.name << ": " << description(layout.error());
            EXPECT_EQ(layout->displays, c.displays) << c.name;
        }
    }
}

TEST(CalibrationLayout, MountDecidesTheCameraPoint) {
    auto layout = CalibrationLayout::make({display("a", 0, 0, true)}, {-999, 7},
                                          CalibrationCameraMount{"a", CalibrationCameraEdge::top, 0.25});
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->camera, (CalibrationPoint{250, 540}));
}

TEST(CalibrationLayout, CameraPointPerEdgeClampsTheFraction) {
    auto layout = *CalibrationLayout::make({display("a", 100, 50, true)}, {0, 0});
    struct Case {
        CalibrationCameraEdge edge;
        double fraction;
        CalibrationPoint point;
    } cases[] = {
        {CalibrationCameraEdge::top, 0.5, {600, 590}},  {CalibrationCameraEdge::right, 0.5, {1140, 300}},
        {CalibrationCameraEdge::bottom, 0.5, {600, 10}}, {CalibrationCameraEdge::left, 0.5, {60, 300}},
        {CalibrationCameraEdge::top, -1, {100, 590}},   {CalibrationCameraEdge::top, 2, {1100, 590}},
        {CalibrationCameraEdge::left, nan, {60, 50}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layout.cameraPoint("a", c.edge, c.fraction), c.point) << rawValue(c.edge) << " " << c.fraction;
    }
    EXPECT_EQ(layout.cameraPoint("b", CalibrationCameraEdge::top, 0.5), std::nullopt);
}

TEST(CalibrationLayout, UpdateCameraMountAcceptsOnlyUsableMounts) {
    const auto original = *CalibrationLayout::make({display("a", 0, 0, true)}, {1, 2});
    for (const CalibrationCameraMount& refused : {CalibrationCameraMount{"a", CalibrationCameraEdge::top, 1.5},
                                                  CalibrationCameraMount{"a", CalibrationCameraEdge::top, nan},
                                                  CalibrationCameraMount{"a", CalibrationCameraEdge::top, -0.1},
                                                  CalibrationCameraMount{"x", CalibrationCameraEdge::top, 0.5}}) {
        auto layout = original;
        EXPECT_FALSE(layout.updateCameraMount(refused));
        EXPECT_EQ(layout, original);
    }
    auto layout = original;
    EXPECT_TRUE(layout.updateCameraMount({"a", CalibrationCameraEdge::right, -0.0}));
    EXPECT_EQ(layout.camera, (CalibrationPoint{1040, 0}));
    EXPECT_EQ(layout.cameraMount, (CalibrationCameraMount{"a", CalibrationCameraEdge::right, -0.0}));
}

TEST(CalibrationCameraMount, NearestWithAndWithoutStep) {
    const auto layout = *CalibrationLayout::make({display("a", 0, 0, true), display("b", 1000, 0)}, {0, 0});

    // Beyond the left end of the top edge: the step stops at 0.05, no step reaches the corner.
    EXPECT_EQ(CalibrationCameraMount::nearest({-20, 700}, layout), (CalibrationCameraMount{"a", CalibrationCameraEdge::top, 0}));
    EXPECT_EQ(CalibrationCameraMount::nearest({-20, 700}, layout, 0.05),
              (CalibrationCameraMount{"a", CalibrationCameraEdge::top, 0.05}));
    // A step that is not positive and finite is ignored.
    EXPECT_EQ(CalibrationCameraMount::nearest({-20, 700}, layout, -1).fraction, 0);
    EXPECT_EQ(CalibrationCameraMount::nearest({-20, 700}, layout, inf).fraction, 0);

    for (double px = -300; px <= 2300; px += 37) {
        for (double py : {-100.0, 250.0, 600.0}) {
            const auto stepped = CalibrationCameraMount::nearest({px, py}, layout, 0.05);
            EXPECT_GE(stepped.fraction, 0.05 - 1e-12);
            EXPECT_LE(stepped.fraction, 0.95 + 1e-12);
            EXPECT_NEAR(stepped.fraction / 0.05, std::round(stepped.fraction / 0.05), 1e-9);
            const auto free = CalibrationCameraMount::nearest({px, py}, layout);
            EXPECT_GE(free.fraction, 0);
            EXPECT_LE(free.fraction, 1);
        }
    }

    // Equally near both displays (the shared edge): the display listed first wins, and on
    // it the right edge; the top-right corner ties top and right: top comes first.
    EXPECT_EQ(CalibrationCameraMount::nearest({1000, 250}, layout), (CalibrationCameraMount{"a", CalibrationCameraEdge::right, 0.5}));
    const auto single = *CalibrationLayout::make({display("a", 0, 0, true)}, {0, 0});
    EXPECT_EQ(CalibrationCameraMount::nearest({1040, 540}, single), (CalibrationCameraMount{"a", CalibrationCameraEdge::top, 1}));
}

TEST(CalibrationDisplay, DisambiguatedNames) {
    const std::vector<CalibrationDisplay> displays{
        display("left", 0, 0, true, "Studio"), display("right", 1000, 0, false, "Studio"),
        display("upper", 2000, 600, false, "Dell"), display("lower", 2000, 0, false, "Dell"),
        display("solo", 3000, 0, false, "Solo")};
    EXPECT_EQ(displays[0].disambiguatedName(displays), "Studio \u2014 1 de 2");
    EXPECT_EQ(displays[1].disambiguatedName(displays), "Studio \u2014 2 de 2");
    EXPECT_EQ(displays[2].disambiguatedName(displays), "Dell \u2014 1 de 2");
    EXPECT_EQ(displays[3].disambiguatedName(displays), "Dell \u2014 2 de 2");
    EXPECT_EQ(displays[4].disambiguatedName(displays), "Solo");
    EXPECT_EQ(display("elsewhere", 0, 0, false, "Studio").disambiguatedName(displays), "Studio");
}

TEST(CalibrationLayoutJson, RoundTripsAndValidatesWhenRead) {
    const auto layout = *CalibrationLayout::make({display("a", 0, 0, true), display("b", 1000, 0)}, {0, 0},
                                                 CalibrationCameraMount{"b", CalibrationCameraEdge::bottom, 0.5});
    const json::Json value = layout.toJson();
    EXPECT_EQ(value["cameraMount"], (json::Json{{"displayID", "b"}, {"edge", "bottom"}, {"fraction", 0.5}}));
    EXPECT_EQ(CalibrationLayout::fromJson(value), layout);

    // A stored mount replaces the stored camera point; unknown keys are ignored.
    json::Json moved = value;
    moved["camera"] = json::Json{{"x", 5}, {"y", 5}};
    moved["future"] = 1;
    EXPECT_EQ(CalibrationLayout::fromJson(moved)->camera, (CalibrationPoint{1500, -40}));

    json::Json withoutMount = value;
    withoutMount.erase("cameraMount");
    EXPECT_FALSE(CalibrationLayout::fromJson(withoutMount)->cameraMount.has_value());

    json::Json badEdge = value;
    badEdge["cameraMount"]["edge"] = "middle";
    EXPECT_EQ(CalibrationLayout::fromJson(badEdge).error(), CalibrationDecodeError(CalibrationCodingError::typeMismatch));

    json::Json sameIDs = value;
    sameIDs["displays"][1]["id"] = "a";
    EXPECT_EQ(CalibrationLayout::fromJson(sameIDs).error(), CalibrationDecodeError(CalibrationLayoutError::duplicateDisplay));

    json::Json noCamera = value;
    noCamera.erase("camera");
    EXPECT_EQ(CalibrationLayout::fromJson(noCamera).error(), CalibrationDecodeError(CalibrationCodingError::keyNotFound));
}

std::vector<std::string> targetIDs(const CalibrationPlan& plan) {
    std::vector<std::string> ids;
    for (const auto& t : plan.targets) ids.push_back(t.id);
    return ids;
}

TEST(CalibrationPlan, OneDisplayGivesFiveAnchorsThenTheKeyboard) {
    const CalibrationPlan plan(*CalibrationLayout::make({display("d1", 0, 0, true)}, {500, 540}), false);
    EXPECT_EQ(targetIDs(plan), (std::vector<std::string>{"screen:d1:upperLeft", "screen:d1:upperRight", "screen:d1:centre",
                                                         "screen:d1:lowerLeft", "screen:d1:lowerRight", "keyboard"}));
    EXPECT_EQ(plan.targets[0].point, (CalibrationPoint{120, 440}));
    EXPECT_EQ(plan.targets[2].point, (CalibrationPoint{500, 250}));
    EXPECT_EQ(plan.targets[4].point, (CalibrationPoint{880, 60}));
    EXPECT_EQ(plan.targets[0].zone, CalibrationTargetZone(CalibrationScreenZone{"d1"}));
    EXPECT_EQ(plan.targets[0].displayID(), "d1");
    EXPECT_EQ(plan.targets[0].displayName, "Pantalla");
    EXPECT_EQ(plan.targets[0].settlingDurationMs, 500);
    EXPECT_EQ(plan.targets[0].minimumDurationMs, 1400);
    EXPECT_EQ(plan.targets[0].minimumSamples, 4);

    const CalibrationTarget& keyboard = plan.targets.back();
    EXPECT_EQ(keyboard.zone, CalibrationTargetZone(CalibrationKeyboardZone{}));
    EXPECT_EQ(keyboard.anchor, CalibrationTargetAnchor::keyboard);
    EXPECT_EQ(keyboard.displayID(), std::nullopt);
    EXPECT_EQ(keyboard.displayName, std::nullopt);
    EXPECT_EQ(keyboard.point, std::nullopt);
    EXPECT_EQ(keyboard.settlingDurationMs, 500);
    EXPECT_EQ(keyboard.minimumDurationMs, 3000);
    EXPECT_EQ(keyboard.minimumSamples, 10);
    EXPECT_FALSE(plan.requiresExplicitTargetConfirmation);
}

TEST(CalibrationPlan, DisplayOrder) {
    struct Case {
        const char* name;
        std::vector<CalibrationDisplay> displays;
        CalibrationPoint camera;
        std::optional<CalibrationCameraMount> mount;
        std::vector<std::string> order;
    } cases[] = {
        {"camera on the second", {display("a", 0, 0, true), display("b", 1000)}, {1500, 250}, std::nullopt, {"b", "a"}},
        {"mount beats distance", {display("a", 0, 0, true), display("b", 5000)}, {0, 0},
         CalibrationCameraMount{"b", CalibrationCameraEdge::top, 0.5}, {"b", "a"}},
        {"equal distance: left edge", {display("r", 1000, 0, true), display("l", -1000)}, {500, 250}, std::nullopt, {"l", "r"}},
        {"equal distance and left: upper first", {display("lo", 0, -1000, true), display("hi", 0, 1000)}, {500, 250},
         std::nullopt, {"hi", "lo"}},
        {"same place: upper then id", {display("z", 0, 0, true), display("y", 0, 0, false, "P", 1000, 600), display("x", 0)},
         {500, 250}, std::nullopt, {"y", "x", "z"}},
    };
    for (const Case& c : cases) {
        const CalibrationPlan plan(*CalibrationLayout::make(c.displays, c.camera, c.mount), true);
        std::vector<std::string> order;
        for (std::size_t i = 0; i + 1 < plan.targets.size(); i += 5) order.push_back(*plan.targets[i].displayID());
        EXPECT_EQ(order, c.order) << c.name;
        EXPECT_EQ(plan.targets.back().id, "keyboard") << c.name;
    }
}

TEST(CalibrationPlan, CountsAndDisambiguatedTargetNames) {
    const CalibrationPlan plan(*CalibrationLayout::make({display("a", 0, 0, true, "LG"), display("b", 1000, 0, false, "LG"),
                                                         display("c", 2000, 0, false, "Dell")},
                                                        {0, 0}),
                               false);
    EXPECT_EQ(plan.screenTargetCount(), 15);
    EXPECT_EQ(plan.totalTargetCount(), 16);
    EXPECT_EQ(plan.targets[5].displayName, "LG \u2014 2 de 2");
    EXPECT_EQ(plan.targets[10].displayName, "Dell");

    const CalibrationPlan largest(*CalibrationLayout::make(manyDisplays(16), {0, 0}), false);
    EXPECT_EQ(largest.totalTargetCount(), 81);
}

}  // namespace
}  // namespace veltrin
