#include "VeltrinRovoriApp/Views/CameraPreviewView.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QLabel>

#include <memory>
#include <thread>

#include "../Support/ViewApplication.hpp"
#include "VeltrinRuntime/Camera/ImmediateMainThread.hpp"

namespace veltrin {
namespace {

// The test's own thread is the main thread.
std::shared_ptr<const CameraImage> solidFrame(int width, int height, std::uint8_t blue, std::uint8_t green,
                                              std::uint8_t red) {
    CameraImage image{width, height, 3, {}};
    image.pixels.reserve(static_cast<std::size_t>(width * height * 3));
    for (int i = 0; i < width * height; ++i) {
        image.pixels.push_back(blue);
        image.pixels.push_back(green);
        image.pixels.push_back(red);
    }
    return std::make_shared<const CameraImage>(std::move(image));
}

struct PreviewRig {
    QApplication* application = test_support::viewApplication();
    std::shared_ptr<MainThreadExecutor> main = std::make_shared<test::CurrentThreadMain>();
    std::shared_ptr<CameraPreviewSource> session = std::make_shared<CameraPreviewSource>();
    CameraPreviewContainerView container;

    PreviewRig() { container.resize(64, 48); }
    std::shared_ptr<CameraPreviewHandle> handle(std::uint64_t generation) {
        return std::make_shared<CameraPreviewHandle>(generation, session, main);
    }
    QColor centre() {
        const QImage image = container.grab().toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }
};

TEST(CameraPreviewContainer, InstallFollowsTheHandleByIdentity) {
    PreviewRig rig;
    auto first = rig.handle(1);
    auto second = rig.handle(2);

    rig.container.install(nullptr);  // none to none: nothing
    EXPECT_FALSE(rig.container.shownLayer());
    EXPECT_FALSE(rig.session->isShown());

    rig.container.install(first);
    const auto firstLayer = rig.container.shownLayer();
    ASSERT_TRUE(firstLayer);
    EXPECT_TRUE(firstLayer->hasSuperlayer());
    EXPECT_EQ(rig.container.installedHandle(), first);

    rig.container.install(first);  // same handle: no new layer
    EXPECT_EQ(rig.container.shownLayer(), firstLayer);

    rig.container.install(second);  // a new handle: the old layer is retired
    const auto secondLayer = rig.container.shownLayer();
    ASSERT_TRUE(secondLayer);
    EXPECT_NE(secondLayer, firstLayer);
    EXPECT_FALSE(firstLayer->hasSuperlayer());
    EXPECT_FALSE(firstLayer->session());
    EXPECT_EQ(rig.container.bridge().generation(), 2u);

    rig.container.install(first);  // an older, still valid handle after a newer: refused, kept installed
    EXPECT_EQ(rig.container.shownLayer(), nullptr);
    EXPECT_EQ(rig.container.installedHandle(), first);
    EXPECT_FALSE(rig.container.bridge().layer());

    // The refused handle is not asked again, even once a newer one would be acceptable.
    rig.container.install(first);
    EXPECT_EQ(rig.container.shownLayer(), nullptr);

    rig.container.install(nullptr);  // to none: black, nothing held
    EXPECT_FALSE(rig.container.installedHandle());
    EXPECT_FALSE(rig.session->isShown());
}

TEST(CameraPreviewContainer, RefusedOrReleasedHandlesAndRuntimeInvalidation) {
    PreviewRig rig;
    {
        auto invalid = rig.handle(1);
        invalid->invalidateAndDetachSynchronously();
        rig.container.install(invalid);
        EXPECT_FALSE(rig.container.shownLayer());
        EXPECT_EQ(rig.container.installedHandle(), invalid);
    }
    // The runtime released the refused handle: the weak reference emptied by itself, and any
    // handle attaches next.
    EXPECT_FALSE(rig.container.installedHandle());
    auto live = rig.handle(3);
    rig.container.install(live);
    const auto layer = rig.container.shownLayer();
    ASSERT_TRUE(layer);

    rig.session->publish(solidFrame(8, 6, 0, 0, 255));
    EXPECT_EQ(rig.centre(), QColor(255, 0, 0));

    // The runtime ends the session: the layer leaves the screen by itself and the view is black.
    live->invalidateAndDetachSynchronously();
    EXPECT_FALSE(rig.container.shownLayer());
    EXPECT_EQ(rig.centre(), QColor(0, 0, 0));
    rig.container.install(live);  // same handle again: layout only
    EXPECT_FALSE(rig.container.shownLayer());

    auto next = rig.handle(4);  // the next session's handle attaches afresh
    rig.container.install(next);
    EXPECT_TRUE(rig.container.shownLayer());
    EXPECT_EQ(rig.centre(), QColor(255, 0, 0));
}

TEST(CameraPreviewContainer, PaintsAspectFillOverBlackAndSurvivesAnEmptyBounds) {
    PreviewRig rig;
    rig.container.resize(100, 50);
    rig.container.install(rig.handle(1));
    EXPECT_EQ(rig.centre(), QColor(0, 0, 0));  // no frame yet

    // A 4x4 grey frame: left half dark, right half light. Filling 100x50 crops top and bottom,
    // never the sides, so both halves stay visible.
    CameraImage grey{4, 4, 1, {}};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) grey.pixels.push_back(x < 2 ? 10 : 240);
    }
    rig.session->publish(std::make_shared<const CameraImage>(grey));
    const QImage image = rig.container.grab().toImage();
    EXPECT_EQ(image.pixelColor(2, 25), QColor(10, 10, 10));
    EXPECT_EQ(image.pixelColor(97, 25), QColor(240, 240, 240));
    EXPECT_EQ(image.pixelColor(50, 1).red(), image.pixelColor(50, 48).red());

    // A malformed frame paints black rather than reading past its pixels.
    rig.session->publish(std::make_shared<const CameraImage>(CameraImage{100, 100, 3, {1, 2, 3}}));
    EXPECT_EQ(rig.centre(), QColor(0, 0, 0));

    rig.container.resize(0, 0);
    EXPECT_TRUE(rig.container.grab().isNull() || rig.container.grab().size().isEmpty());
}

TEST(CameraPreviewContainer, FramesFromTheCaptureSideBecomeAtMostOneQueuedRepaint) {
    PreviewRig rig;
    // Without a layer, publishing costs the main thread nothing.
    std::thread([&] { rig.session->publish(solidFrame(2, 2, 0, 0, 0)); }).join();
    test_support::processPostedEvents();
    EXPECT_EQ(rig.container.scheduledRepaints(), 0u);

    rig.container.install(rig.handle(1));
    std::thread([&] {
        for (int i = 0; i < 50; ++i) rig.session->publish(solidFrame(2, 2, 0, 255, 0));
    }).join();
    test_support::processPostedEvents();
    EXPECT_EQ(rig.container.scheduledRepaints(), 1u);  // fifty frames before the main thread ran
    EXPECT_EQ(rig.centre(), QColor(0, 255, 0));

    rig.container.install(nullptr);
    std::thread([&] { rig.session->publish(solidFrame(2, 2, 0, 0, 0)); }).join();
    test_support::processPostedEvents();
    EXPECT_EQ(rig.container.scheduledRepaints(), 1u);
}

TEST(CameraPreviewView, ItsContainerLivesWhileItIsPlacedAndReadsAsAnImage) {
    PreviewRig rig;
    auto handle = rig.handle(1);
    std::shared_ptr<CameraPreviewLayer> layer;
    {
        CameraPreviewView view(handle);
        layer = view.container()->shownLayer();
        ASSERT_TRUE(layer);
        view.setHandle(handle);
        EXPECT_EQ(view.container()->shownLayer(), layer);
        EXPECT_TRUE(rig.session->isShown());

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view.container());
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Graphic);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), "Previsualización local de la cámara");
        EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(),
                  "El vídeo se procesa en este equipo, no se guarda y no sale de Veltrin.");
    }
    EXPECT_FALSE(layer->hasSuperlayer());
    EXPECT_FALSE(rig.session->isShown());

    QLabel* note = makeCameraPrivacyNote(nullptr);
    EXPECT_EQ(note->text().toStdString(),
              "El vídeo se procesa en este equipo y no se guarda. Solo se envían puntuaciones cifradas al equipo "
              "emparejado.");
    delete note;
}

}  // namespace
}  // namespace veltrin
