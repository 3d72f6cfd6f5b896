#include "VeltrinRovoriApp/Views/Onboarding/CalibrationCanvasProjection.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/DisplayLayoutCanvas.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/DisplayLayoutEditor.hpp"
#include "VeltrinRovoriApp/Views/Shared/WholePercent.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QToolButton>

#include <cmath>
#include <string>
#include <vector>

#include "../../Support/AccessibleTree.hpp"
#include "../../Support/ViewApplication.hpp"
#include "GazeCore/CalibrationFractionSnapping.hpp"

namespace veltrin {
namespace {

using Edge = CalibrationCameraEdge;

CalibrationDisplay display(std::string id, std::string name, CalibrationRect frame, bool isMain = false) {
    return CalibrationDisplay{std::move(id), std::move(name), frame, isMain};
}

CalibrationLayout layoutOf(std::vector<CalibrationDisplay> displays, CalibrationPoint camera = {0, 0},
                           std::optional<CalibrationCameraMount> mount = std::nullopt) {
    auto made = CalibrationLayout::make(std::move(displays), camera, std::move(mount));
    EXPECT_TRUE(made.has_value());
    return *made;
}

CalibrationLayout twoMonitors() {
    // The secondary stands above the main display: its top edge is the highest.
    return layoutOf({display("main", "Monitor", {0, 0, 2560, 1440}, true),
                     display("upper", "Monitor", {0, 1440, 1920, 1080})},
                    {1280, 1480});
}

TEST(CalibrationCanvasProjection, FitsCentresAndFlipsOnce) {
    const CalibrationLayout single = layoutOf({display("d", "Built-in", {0, 0, 1920, 1080}, true)});
    const CalibrationCanvasProjection p(single, 600, 250);
    EXPECT_NEAR(p.desktopBounds.x, -153.6, 1e-9);
    EXPECT_NEAR(p.desktopBounds.y, -153.6, 1e-9);
    EXPECT_NEAR(p.desktopBounds.width, 2227.2, 1e-9);
    EXPECT_NEAR(p.desktopBounds.height, 1387.2, 1e-9);
    EXPECT_NEAR(p.scale, 226 / 1387.2, 1e-12);
    EXPECT_NEAR(p.scale, 0.16292, 1e-5);
    EXPECT_NEAR(p.offsetX, 118.57, 0.01);
    EXPECT_NEAR(p.offsetY, 12, 1e-9);

    // Two small displays spanning under 1000 units: the 80-unit margin.
    const CalibrationLayout small =
        layoutOf({display("a", "A", {0, 0, 400, 300}, true), display("b", "B", {400, 0, 400, 300})});
    const CalibrationCanvasProjection q(small, 600, 250);
    EXPECT_EQ(q.desktopBounds, (CalibrationRect{-80, -80, 960, 460}));

    // A canvas under 25 points counts one point: the scale stays positive and finite.
    for (const auto& [w, h] : std::vector<std::pair<double, double>>{{0, 0}, {10, 24}, {600, 3}}) {
        const CalibrationCanvasProjection tiny(single, w, h);
        EXPECT_GT(tiny.scale, 0);
        EXPECT_TRUE(std::isfinite(tiny.offsetX) && std::isfinite(tiny.offsetY));
    }

    // Round trip, and the highest display on top.
    const CalibrationLayout two = twoMonitors();
    const CalibrationCanvasProjection r(two, 640, 250);
    for (const CalibrationPoint point : {CalibrationPoint{-100000, 5}, CalibrationPoint{1234.5, -77}}) {
        const CalibrationPoint back = r.layoutPoint(r.canvasPoint(point));
        EXPECT_NEAR(back.x, point.x, 1e-6);
        EXPECT_NEAR(back.y, point.y, 1e-6);
    }
    EXPECT_LT(r.canvasRect(two.displays[1].frame).y, r.canvasRect(two.displays[0].frame).y);
    const CalibrationRect mainTile = r.canvasRect(two.displays[0].frame);
    const CalibrationPoint topLeft = r.canvasPoint({0, 1440});
    EXPECT_NEAR(mainTile.x, topLeft.x, 1e-9);
    EXPECT_NEAR(mainTile.y, topLeft.y, 1e-9);
}

TEST(CalibrationCanvasProjection, PointerSnapsToTheNearestMountWithEarlierCandidatesWinningTies) {
    const CalibrationLayout two = twoMonitors();
    const CalibrationCanvasProjection p(two, 640, 250);
    // Far below everything: the main display's bottom edge, clamped to the grid.
    auto moved = p.cameraAt(two, p.canvasPoint({-100, -5000}));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->second, (CalibrationCameraMount{"main", Edge::bottom, 0.05}));
    EXPECT_EQ(moved->first, *two.cameraPoint("main", Edge::bottom, 0.05));

    // Exactly between the main display's top camera point and the upper display's bottom one
    // (both 40 units from the shared edge): the earlier display wins.
    const CalibrationLayout stacked = layoutOf(
        {display("lower", "L", {0, 0, 1000, 1000}, true), display("upper", "U", {0, 1000, 1000, 1000})});
    const auto tie = CalibrationCameraMount::nearest({500, 1000}, stacked, 0.05);
    EXPECT_EQ(tie, (CalibrationCameraMount{"lower", Edge::top, 0.5}));

    // Fractions on the grid, within [0.05, 0.95], for pointers anywhere.
    for (double x = -50; x <= 700; x += 37) {
        for (double y = -50; y <= 300; y += 41) {
            const auto at = p.cameraAt(two, {x, y});
            ASSERT_TRUE(at);
            const double k = at->second.fraction / 0.05;
            EXPECT_NEAR(k, std::round(k), 1e-9);
            EXPECT_GE(at->second.fraction, 0.05);
            EXPECT_LE(at->second.fraction, 0.95);
        }
    }
}

TEST(CalibrationDisplayPresentation, PickerLabelsNumberSharedNamesFromTheLeft) {
    const std::vector<CalibrationDisplay> displays{display("b", "Monitor", {1920.9, 0, 1920.9, 1080.99}),
                                                   display("a", "Monitor", {0, 0, 2560, 1440}, true),
                                                   display("c", "Portátil", {-1440, -900, 1440, 900})};
    EXPECT_EQ(CalibrationDisplayPresentation::pickerLabel(displays[1], displays),
              "Monitor — 1 de 2 — 2560 × 1440, principal");
    EXPECT_EQ(CalibrationDisplayPresentation::pickerLabel(displays[0], displays), "Monitor — 2 de 2 — 1920 × 1080");
    EXPECT_EQ(CalibrationDisplayPresentation::pickerLabel(displays[2], displays), "Portátil — 1440 × 900");
}

TEST(DisplayLayoutEditorRules, ControlsWriteOrFallBackAndTheSliderMatchesTheCanvas) {
    const CalibrationLayout two = twoMonitors();
    // No stored mount: the nearest on the grid, the layout untouched.
    const CalibrationCameraMount start = DisplayLayoutEditorRules::startingMount(two);
    EXPECT_EQ(start, (CalibrationCameraMount{"main", Edge::top, 0.5}));

    auto applied = DisplayLayoutEditorRules::applyControls(two, {{"upper", Edge::left, 0.25}});
    ASSERT_TRUE(applied.written);
    EXPECT_EQ(applied.written->cameraMount, (CalibrationCameraMount{"upper", Edge::left, 0.25}));
    EXPECT_EQ(applied.written->camera, *two.cameraPoint("upper", Edge::left, 0.25));
    EXPECT_EQ(applied.controls.mount, (CalibrationCameraMount{"upper", Edge::left, 0.25}));

    for (const CalibrationCameraMount& refused : {CalibrationCameraMount{"unknown", Edge::top, 0.5},
                                                 CalibrationCameraMount{"main", Edge::top, 1.5},
                                                 CalibrationCameraMount{"main", Edge::top, std::nan("")}}) {
        applied = DisplayLayoutEditorRules::applyControls(two, {refused});
        EXPECT_FALSE(applied.written);
        EXPECT_EQ(applied.controls.mount, start);
    }

    EXPECT_EQ(DisplayLayoutEditorRules::headingSentence(1),
              "El sistema ha detectado una pantalla. Arrastra la cámara hasta su borde real o usa los controles "
              "inferiores.");
    EXPECT_EQ(DisplayLayoutEditorRules::headingSentence(3),
              "El sistema ha detectado 3 pantallas. Arrastra la cámara hasta su borde real o usa los controles "
              "inferiores.");

    // Every slider position gives exactly the fraction the canvas snaps to there, and back.
    const CalibrationLayout wide = layoutOf({display("d", "D", {0, 0, 2000, 1000}, true)});
    for (int k = 1; k <= 19; ++k) {
        const double fraction = DisplayLayoutEditorRules::fractionAtPosition(k);
        const CalibrationCameraMount canvas =
            CalibrationCameraMount::nearest({2000.0 * k / 20.0, 1040}, wide, 0.05);
        EXPECT_EQ(canvas.fraction, fraction) << k;
        EXPECT_EQ(DisplayLayoutEditorRules::sliderPosition(fraction), k);
        EXPECT_EQ(wholePercent(fraction), 5 * k);
        EXPECT_LE(fraction, 0.95);
    }
    // Stored mounts off the grid show the nearest position.
    EXPECT_EQ(DisplayLayoutEditorRules::sliderPosition(0), 1);
    EXPECT_EQ(DisplayLayoutEditorRules::sliderPosition(1), 19);
    EXPECT_EQ(DisplayLayoutEditorRules::sliderPosition(0.333), 7);
    EXPECT_EQ(wholePercent(0.333), 33);
    EXPECT_EQ(wholePercent(0.345), 35);  // 34.5 rounds away from zero
    EXPECT_EQ(snappedCalibrationFraction(std::nan(""), 0.05), 0.05);
    EXPECT_EQ(snappedCalibrationFraction(0.97, std::nullopt), 0.97);
}

struct EditorRig {
    QApplication* application = test_support::viewApplication();
    std::vector<CalibrationLayout> written;
    std::unique_ptr<DisplayLayoutEditor> editor;

    explicit EditorRig(const CalibrationLayout& layout) {
        editor = std::make_unique<DisplayLayoutEditor>(layout, [this](const CalibrationLayout& l) {
            written.push_back(l);
            editor->setBoundLayout(l);  // the parent stores it and hands it back
        });
        editor->resize(640, 560);
        editor->show();
        test_support::processPostedEvents();
    }
    void click(QPointF at) {
        QWidget* canvas = editor->canvas();
        QMouseEvent press(QEvent::MouseButtonPress, at, canvas->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, canvas->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &release);
    }
};

TEST(DisplayLayoutEditor, ControlsAndCanvasWriteThroughTheBinding) {
    const CalibrationLayout off = layoutOf({display("main", "Monitor", {0, 0, 2560, 1440}, true),
                                            display("upper", "Monitor", {0, 1440, 1920, 1080})},
                                           {0, 0}, CalibrationCameraMount{"main", Edge::right, 0.333});
    EditorRig rig(off);
    // An off-grid stored mount: nearest slider position, its own percentage, nothing written.
    EXPECT_EQ(rig.editor->positionSlider()->value(), 7);
    EXPECT_EQ(rig.editor->percentageLabel()->text().toStdString(), "33 %");
    // Assistive technology reads the percentage as the slider's value, its position stays numeric.
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(rig.editor->positionSlider());
    EXPECT_EQ(slider->role(), QAccessible::Slider);
    EXPECT_EQ(slider->text(QAccessible::Value).toStdString(), "33 por ciento");
    ASSERT_NE(slider->valueInterface(), nullptr);
    EXPECT_EQ(slider->valueInterface()->currentValue().toInt(), 7);
    // The edges are one group of radio buttons, the chosen one checked.
    QAccessibleInterface* right = QAccessible::queryAccessibleInterface(rig.editor->edgeButton(Edge::right));
    EXPECT_EQ(right->role(), QAccessible::RadioButton);
    EXPECT_TRUE(right->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(rig.editor->edgeButton(Edge::top))->state().checked);
    EXPECT_EQ(right->parent()->role(), QAccessible::Grouping);
    EXPECT_EQ(right->parent()->text(QAccessible::Name).toStdString(), "Borde");
    EXPECT_EQ(test_support::accessibleHeadings(rig.editor.get()), std::vector<std::string>{"Ubica la cámara"});
    EXPECT_TRUE(rig.editor->edgeButton(Edge::right)->isChecked());
    // Same left edge: the higher top edge counts first.
    EXPECT_EQ(rig.editor->displayPicker()->currentText().toStdString(), "Monitor — 2 de 2 — 2560 × 1440, principal");
    EXPECT_TRUE(rig.written.empty());

    // Another display keeps edge and fraction.
    rig.editor->displayPicker()->activated(1);
    ASSERT_EQ(rig.written.size(), 1u);
    EXPECT_EQ(rig.written.back().cameraMount, (CalibrationCameraMount{"upper", Edge::right, 0.333}));
    EXPECT_EQ(rig.written.back().camera, *off.cameraPoint("upper", Edge::right, 0.333));
    EXPECT_EQ(rig.editor->cameraControls().mount.displayID, "upper");

    rig.editor->edgeButton(Edge::bottom)->click();
    EXPECT_EQ(rig.written.back().cameraMount, (CalibrationCameraMount{"upper", Edge::bottom, 0.333}));
    rig.editor->positionSlider()->setValue(19);
    EXPECT_EQ(rig.written.back().cameraMount->fraction, 0.95);
    EXPECT_EQ(rig.editor->percentageLabel()->text().toStdString(), "95 %");
    EXPECT_EQ(rig.written.size(), 3u);  // each write bounced back without writing again

    // A click far from every display moves the camera to the nearest mount on the grid.
    const DisplayLayoutCanvas* canvas = rig.editor->canvas();
    const CalibrationCanvasProjection p = canvas->projection();
    const CalibrationPoint below = p.canvasPoint({640, -1000});
    rig.click(QPointF(below.x, below.y));
    ASSERT_EQ(rig.written.size(), 4u);
    EXPECT_EQ(rig.written.back().cameraMount, (CalibrationCameraMount{"main", Edge::bottom, 0.25}));
    EXPECT_EQ(rig.editor->cameraControls().mount, (CalibrationCameraMount{"main", Edge::bottom, 0.25}));
    EXPECT_EQ(rig.editor->positionSlider()->value(), 5);

    // A drag from the marker follows the pointer on every move.
    const CalibrationPoint marker = canvas->markerCentre();
    QWidget* target = rig.editor->canvas();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(marker.x, marker.y), QPointF(), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    EXPECT_TRUE(canvas->isDragging());
    const CalibrationPoint rightSide = p.canvasPoint({2600, 720});
    QMouseEvent move(QEvent::MouseMove, QPointF(rightSide.x, rightSide.y), QPointF(), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    EXPECT_EQ(rig.written.back().cameraMount->edge, Edge::right);
    EXPECT_EQ(rig.written.back().cameraMount->displayID, "main");
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(rightSide.x, rightSide.y), QPointF(), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
    EXPECT_FALSE(canvas->isDragging());

    // The parent replaces the layout: the controls follow its mount, or its nearest one.
    const CalibrationLayout replaced = layoutOf({display("solo", "Único", {0, 0, 1000, 800}, true)}, {1040, 400});
    rig.editor->setBoundLayout(replaced);
    EXPECT_EQ(rig.editor->cameraControls().mount, (CalibrationCameraMount{"solo", Edge::right, 0.5}));
    EXPECT_EQ(rig.editor->displayPicker()->count(), 1);
    EXPECT_EQ(rig.editor->headingSentence()->text().toStdString(),
              "El sistema ha detectado una pantalla. Arrastra la cámara hasta su borde real o usa los controles "
              "inferiores.");
    EXPECT_EQ(rig.editor->boundLayout(), replaced);
}

}  // namespace
}  // namespace veltrin
