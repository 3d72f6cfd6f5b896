#include "VeltrinRovoriApp/CalibrationLayoutDetector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "VeltrinRovoriApp/LiveCalibrationLayoutProvider.hpp"

namespace veltrin {
namespace {

using Error = CalibrationLayoutDetectionError;

DetectedDisplay display(std::string id, double x, double y, double width, double height, bool isMain = false,
                           std::string name = "Pantalla") {
    return {std::move(id), std::move(name), {x, y, width, height}, isMain};
}

std::vector<std::string> ids(const CalibrationLayout& layout) {
    std::vector<std::string> result;
    for (const auto& d : layout.displays) result.push_back(d.id);
    return result;
}

std::vector<CalibrationDisplay> asCalibrationDisplays(const std::vector<DetectedDisplay>& displays) {
    std::vector<CalibrationDisplay> result;
    for (const auto& d : displays) result.push_back({d.id, d.name, d.frame, d.isMain});
    return result;
}

TEST(CalibrationLayoutDetectorTest, ScreenChecksRunInOrderAndKeepTheIdentifierAsRead) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> number;
        std::optional<std::string> identifier;
        std::expected<DetectedDisplay, Error> expected;
    };
    const CalibrationRect frame{0, 0, 1920, 1080};
    const std::vector<Case> cases = {
        {"no number and no identifier: the number is checked first", std::nullopt, std::nullopt,
         std::unexpected(Error::missingDisplayNumber("DELL U2720Q"))},
        {"no number", std::nullopt, "A", std::unexpected(Error::missingDisplayNumber("DELL U2720Q"))},
        {"no identifier", 7, std::nullopt, std::unexpected(Error::missingStableIdentifier("DELL U2720Q"))},
        {"empty identifier", 7, "", std::unexpected(Error::missingStableIdentifier("DELL U2720Q"))},
        {"blank identifier", 7, " \t\n\r ", std::unexpected(Error::missingStableIdentifier("DELL U2720Q"))},
        {"padded identifier kept untrimmed, main", 7, "  HDMI-1 ",
         DetectedDisplay{"  HDMI-1 ", "DELL U2720Q", frame, true}},
        {"other number: not main", 8, "abc", DetectedDisplay{"abc", "DELL U2720Q", frame, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DetectedDisplaySource source{"DELL U2720Q", frame, c.number, c.identifier};
        EXPECT_EQ(CalibrationLayoutDetector::detectedDisplay(source, 7), c.expected);
    }
}

TEST(CalibrationLayoutDetectorTest, DescriptionsNameTheScreen) {
    EXPECT_EQ(Error::missingDisplayNumber("HDMI-1").localizedDescription(),
              "El sistema no publicó el identificador de HDMI-1. Detecta el mapa de nuevo.");
    EXPECT_EQ(Error::missingStableIdentifier("HDMI-1").localizedDescription(),
              "El sistema no pudo obtener una identidad estable para HDMI-1. Detecta el mapa de nuevo.");
    EXPECT_EQ(Error::noUsableDisplays().localizedDescription(), "El sistema no publicó ninguna pantalla utilizable.");
    EXPECT_EQ(Error::missingMainDisplay().localizedDescription(), "El sistema no indicó cuál es la pantalla principal.");
    EXPECT_EQ(Error::topologyChanged().localizedDescription(),
              "La disposición de pantallas cambió. Detecta el mapa de nuevo.");
}

TEST(CalibrationLayoutDetectorTest, DisplaysAreOrderedLeftToRightThenTopDownThenByIdentifier) {
    struct Case {
        const char* what;
        std::vector<DetectedDisplay> displays;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {"left edge first", {display("b", 1920, 0, 1920, 1080, true), display("a", 0, 0, 1920, 1080)}, {"a", "b"}},
        {"same left edge: higher top edge first",
         {display("low", 0, 0, 1920, 1080, true), display("high", 0, 1080, 1920, 1080)}, {"high", "low"}},
        {"top edge is y + height, not y",
         {display("short", 0, 500, 100, 100, true), display("tall", 0, 0, 100, 1000)}, {"tall", "short"}},
        {"same left and top edges: identifier text order",
         {display("b", 0, 0, 100, 100, true), display("B", 0, 0, 200, 100), display("a", 0, 0, 50, 100)},
         {"B", "a", "b"}},
        {"a one-ulp smaller left edge comes first",
         {display("z", 0, 0, 10, 10, true), display("y", std::nextafter(0.0, -1.0), 0, 10, 10)}, {"y", "z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = CalibrationLayoutDetector::makeLayout(c.displays, std::nullopt);
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(ids(*layout), c.order);
    }
}

TEST(CalibrationLayoutDetectorTest, MakeLayoutFailuresAndTheDefaultCamera) {
    EXPECT_EQ(CalibrationLayoutDetector::makeLayout({}, std::nullopt),
              std::unexpected(CalibrationLayoutReadError(Error::noUsableDisplays())));
    const std::vector<DetectedDisplay> noMain = {display("a", 0, 0, 10, 10)};
    EXPECT_EQ(CalibrationLayoutDetector::makeLayout(noMain, std::nullopt),
              std::unexpected(CalibrationLayoutReadError(Error::missingMainDisplay())));
    const std::vector<DetectedDisplay> duplicates = {display("a", 0, 0, 10, 10, true), display("a", 10, 0, 10, 10)};
    EXPECT_EQ(CalibrationLayoutDetector::makeLayout(duplicates, std::nullopt),
              std::unexpected(CalibrationLayoutReadError(CalibrationLayoutError::duplicateDisplay)));
    std::vector<DetectedDisplay> seventeen;
    for (int i = 0; i < 17; ++i) seventeen.push_back(display("d" + std::to_string(i), i * 100.0, 0, 100, 100, i == 0));
    EXPECT_EQ(CalibrationLayoutDetector::makeLayout(seventeen, std::nullopt),
              std::unexpected(CalibrationLayoutReadError(CalibrationLayoutError::tooManyDisplays)));

    const std::vector<DetectedDisplay> two = {display("right", 1920, 0, 1280, 800, true),
                                                 display("left", 0, 0, 1920, 1080)};
    const auto layout = CalibrationLayoutDetector::makeLayout(two, std::nullopt);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->camera, (CalibrationPoint{1920 + 640, 840}));
    EXPECT_EQ(layout->cameraMount, (CalibrationCameraMount{"right", CalibrationCameraEdge::top, 0.5}));
}

// A screen without a monitor model is named by its place from the left, never by its output;
// a model's name is kept, and a screen with no name of its own is "una pantalla" in a failure.
TEST(CalibrationLayoutDetectorTest, ScreensWithoutAModelAreNamedByTheirPlace) {
    struct Case {
        const char* what;
        std::vector<DetectedDisplay> displays;
        std::vector<std::string> names;  // in display order
    };
    const std::vector<Case> cases = {
        {"one", {display("a", 0, 0, 100, 100, true, "")}, {"pantalla principal"}},
        {"two, listed right first",
         {display("r", 100, 0, 100, 100, true, ""), display("l", 0, 0, 100, 100, false, " ")},
         {"pantalla izquierda", "pantalla derecha"}},
        {"three, one a model",
         {display("a", 0, 0, 100, 100, true, ""), display("b", 100, 0, 100, 100, false, "DELL U2720Q"),
          display("c", 200, 0, 100, 100, false, "")},
         {"pantalla izquierda", "DELL U2720Q", "pantalla derecha"}},
        {"four",
         {display("a", 0, 0, 100, 100, true, ""), display("b", 100, 0, 100, 100, false, ""),
          display("c", 200, 0, 100, 100, false, ""), display("d", 300, 0, 100, 100, false, "")},
         {"pantalla 1", "pantalla 2", "pantalla 3", "pantalla 4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = CalibrationLayoutDetector::makeLayout(c.displays, std::nullopt);
        ASSERT_TRUE(layout.has_value());
        std::vector<std::string> names;
        for (const auto& d : layout->displays) names.push_back(d.name);
        EXPECT_EQ(names, c.names);
    }
    EXPECT_EQ(Error::missingDisplayNumber("").localizedDescription(),
              "El sistema no publicó el identificador de una pantalla. Detecta el mapa de nuevo.");
}

TEST(CalibrationLayoutDetectorTest, CameraCarriesOverOnlyForTheSameDisplays) {
    const std::vector<DetectedDisplay> displays = {display("main", 0, 0, 1920, 1080, true, "Integrada"),
                                                      display("side", 1920, 100, 1280, 800, false, "Lateral")};
    const CalibrationPoint camera{2560, 80};
    const CalibrationCameraMount sideBottom{"side", CalibrationCameraEdge::bottom, 0.5};
    const auto mounted = *CalibrationLayout::make(asCalibrationDisplays(displays), camera, sideBottom);
    auto unmounted = mounted;
    unmounted.cameraMount.reset();
    unmounted.camera = camera;

    // Same displays under other names: camera and mount stay, the new names are used.
    auto renamed = displays;
    renamed[0].name = "Otra";
    const auto kept = CalibrationLayoutDetector::makeLayout(renamed, mounted);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->cameraMount, sideBottom);
    EXPECT_EQ(kept->displays[0].name, "Otra");

    // Without a mount: the mount nearest the kept camera point.
    const auto nearest = CalibrationLayoutDetector::makeLayout(displays, unmounted);
    ASSERT_TRUE(nearest.has_value());
    EXPECT_EQ(nearest->cameraMount, CalibrationCameraMount::nearest(camera, unmounted));
    EXPECT_EQ(nearest->cameraMount->displayID, "side");

    // Any other arrangement: the default above the main display.
    const CalibrationPoint defaultCamera{960, 1120};
    const CalibrationCameraMount defaultMount{"main", CalibrationCameraEdge::top, 0.5};
    auto moved = displays;
    moved[1].frame.y = std::nextafter(100.0, 200.0);
    auto otherMain = displays;
    otherMain[0].isMain = false;
    otherMain[1].isMain = true;
    auto fewer = displays;
    fewer.pop_back();
    for (const auto& [what, changed] : {std::pair{"moved by one ulp", moved}, std::pair{"another main", otherMain},
                                        std::pair{"fewer displays", fewer}}) {
        SCOPED_TRACE(what);
        const auto fresh = CalibrationLayoutDetector::makeLayout(changed, mounted);
        ASSERT_TRUE(fresh.has_value());
        const auto& main = *std::find_if(fresh->displays.begin(), fresh->displays.end(), [](auto& d) { return d.isMain; });
        EXPECT_EQ(fresh->camera, (CalibrationPoint{main.frame.x + main.frame.width / 2, main.frame.y + main.frame.height + 40}));
        EXPECT_EQ(fresh->cameraMount, (CalibrationCameraMount{main.id, CalibrationCameraEdge::top, 0.5}));
        if (changed.size() == displays.size() && changed[0].isMain) {
            EXPECT_EQ(fresh->camera, defaultCamera);
            EXPECT_EQ(fresh->cameraMount, defaultMount);
        }
    }
}

TEST(CalibrationLayoutDetectorTest, TopologyIgnoresOrderAndNamesButNotFramesOrMain) {
    const auto a = asCalibrationDisplays({display("x", 0, 0, 10, 10, true, "A"), display("y", 10, 0, 10, 10)});
    auto reversedRenamed = std::vector<CalibrationDisplay>{a[1], a[0]};
    reversedRenamed[0].name = "Nuevo";
    EXPECT_TRUE(CalibrationLayoutDetector::topologyMatches(a, reversedRenamed));
    auto wider = a;
    wider[1].frame.width = std::nextafter(10.0, 11.0);
    EXPECT_FALSE(CalibrationLayoutDetector::topologyMatches(a, wider));
    auto swappedMain = a;
    swappedMain[0].isMain = false;
    swappedMain[1].isMain = true;
    EXPECT_FALSE(CalibrationLayoutDetector::topologyMatches(a, swappedMain));
    auto renamedID = a;
    renamedID[1].id = "z";
    EXPECT_FALSE(CalibrationLayoutDetector::topologyMatches(a, renamedID));
    EXPECT_FALSE(CalibrationLayoutDetector::topologyMatches(a, std::vector<CalibrationDisplay>{a[0]}));
}

class FixedScreens final : public CalibrationScreenSource {
public:
    CalibrationScreenReading reading;
    CalibrationScreenReading readScreens() override { return reading; }
};

TEST(LiveCalibrationLayoutProviderTest, TheFirstBadScreenFailsTheWholeReading) {
    auto screens = std::make_shared<FixedScreens>();
    LiveCalibrationLayoutProvider provider(screens);
    EXPECT_EQ(provider.currentLayout(std::nullopt), std::unexpected(CalibrationLayoutReadError(Error::noUsableDisplays())));

    screens->reading = {5, {{"Buena", {0, 0, 10, 10}, 5, "good"},
                            {"Sin número", {10, 0, 10, 10}, std::nullopt, "n"},
                            {"Sin identidad", {20, 0, 10, 10}, 6, " "}}};
    EXPECT_EQ(provider.currentLayout(std::nullopt),
              std::unexpected(CalibrationLayoutReadError(Error::missingDisplayNumber("Sin número"))));
    screens->reading.screens.erase(screens->reading.screens.begin() + 1);
    EXPECT_EQ(provider.currentLayout(std::nullopt),
              std::unexpected(CalibrationLayoutReadError(Error::missingStableIdentifier("Sin identidad"))));
    screens->reading.screens.back().stableIdentifier = "other";
    const auto layout = provider.currentLayout(std::nullopt);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(ids(*layout), (std::vector<std::string>{"good", "other"}));
    EXPECT_TRUE(layout->displays[0].isMain);
    EXPECT_FALSE(layout->displays[1].isMain);
}

}  // namespace
}  // namespace veltrin
