#include <gtest/gtest.h>

#include <QAccessible>
#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include "../../Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/Views/Shared/BrandedIntroduction.hpp"
#include "VeltrinRovoriApp/Views/Shared/InlineErrorView.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepIntroduction.hpp"
#include "VeltrinRovoriApp/Views/Shared/VeltrinBrandMark.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {
namespace {

TEST(StatusRow, ReadsAsTitleColonValueWithTheDetailAsHint) {
    const StatusRow plain{"Cámara", "Lista", std::nullopt, "camera", false};
    EXPECT_EQ(plain.accessibilityLabel(), "Cámara: Lista");
    EXPECT_EQ(plain.accessibilityHint(), "");
    const StatusRow detailed{"Cámara", "Lista", "Integrada", "camera", false};
    EXPECT_EQ(detailed.accessibilityHint(), "Integrada");

    test_support::viewApplication();
    QWidget host;
    StatusRowWidget widget(&host);
    widget.update(detailed);
    EXPECT_EQ(widget.widget()->accessibleName(), "Cámara: Lista");
    EXPECT_EQ(widget.widget()->accessibleDescription(), "Integrada");
    // One element: its name and hint, no children of its own.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(widget.widget());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->childCount(), 0);
    EXPECT_EQ(element->text(QAccessible::Name), "Cámara: Lista");
    EXPECT_EQ(element->text(QAccessible::Description), "Integrada");
    EXPECT_FALSE(widget.detail()->isHidden());
    EXPECT_TRUE(widget.spinner()->isHidden());

    // Loading swaps the symbol for the spinner whatever the symbol names; no detail, no line.
    widget.update({"Cámara", "Buscando", std::nullopt, "camera", true});
    EXPECT_FALSE(widget.spinner()->isHidden());
    EXPECT_TRUE(widget.symbol()->isHidden());
    EXPECT_TRUE(widget.detail()->isHidden());
    EXPECT_EQ(widget.widget()->accessibleDescription(), "");
}

TEST(InlineErrorView, ReadsAsOneElementWithErrorTitleAndMessage) {
    const InlineErrorView notice{"El enlace se cerró.", "No se pudo completar la acción"};
    EXPECT_EQ(notice.accessibilityLabel(), "Error. No se pudo completar la acción. El enlace se cerró.");
    test_support::viewApplication();
    QWidget host;
    InlineErrorWidget widget(&host);
    widget.update(notice);
    EXPECT_EQ(widget.widget()->accessibleName().toStdString(), notice.accessibilityLabel());
}

TEST(StepIntroduction, ShowsTheEyebrowInUpperCaseAndKeepsTheInput) {
    const StepIntroduction intro{"Paso uno · cámara", "Elige", "Texto"};
    EXPECT_EQ(intro.shownEyebrow(), "PASO UNO · CÁMARA");
    EXPECT_EQ(intro.eyebrow, "Paso uno · cámara");

    test_support::viewApplication();
    QWidget host;
    StepIntroductionWidget widget(&host);
    widget.update(intro);
    QAccessibleInterface* title = QAccessible::queryAccessibleInterface(widget.title());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->role(), QAccessible::Heading);
    EXPECT_EQ(title->text(QAccessible::Name), "Elige");
}

TEST(VeltrinBrandMark, FallsBackToTheScopeTileAtTheSameSizeAndGlow) {
    test_support::viewApplication();
    const BrandedIntroduction intro{"Bienvenida", "Veltrin", "Mensaje", 72};
    const VeltrinBrandMark mark = intro.mark();
    EXPECT_FALSE(mark.image.has_value());
    EXPECT_FALSE(mark.shownImage().has_value());  // no packaged image in the test program
    EXPECT_NEAR(mark.fallbackInset(), 16.56, 1e-9);
    EXPECT_NEAR(mark.fallbackCornerRadius(), 15.84, 1e-9);

    QWidget host;
    VeltrinBrandMarkWidget widget(&host);
    widget.update(mark);
    EXPECT_EQ(widget.widget()->size(), QSize(72, 72));
    const auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(widget.widget()->graphicsEffect());
    ASSERT_NE(glow, nullptr);
    EXPECT_EQ(glow->offset(), QPointF(0, 5));
    EXPECT_EQ(glow->blurRadius(), 10);
    EXPECT_EQ(glow->color().alpha(), 31);
    // The tile's rounded corner leaves the very corner pixel clear, its centre filled.
    const QImage drawn = mark.render(host);
    EXPECT_EQ(drawn.size(), QSize(72, 72));
    EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);
    EXPECT_GT(qAlpha(drawn.pixel(36, 2)), 0);

    // A given image is used instead of the tile.
    QImage red(10, 10, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const QImage withImage = VeltrinBrandMark{72, red}.render(host);
    EXPECT_EQ(QColor(withImage.pixel(0, 0)), QColor(Qt::red));
}

// Views refresh on every snapshot; drawing the mark each time kept Qt's image threads busy.
TEST(VeltrinBrandMark, IsDrawnAgainOnlyWhenItChanges) {
    test_support::viewApplication();
    QWidget host;
    VeltrinBrandMarkWidget widget(&host);
    const auto shown = [&] { return widget.widget()->pixmap().cacheKey(); };
    widget.update(VeltrinBrandMark{72, std::nullopt});
    const qint64 first = shown();
    widget.update(VeltrinBrandMark{72, std::nullopt});
    EXPECT_EQ(shown(), first);

    widget.update(VeltrinBrandMark{48, std::nullopt});
    EXPECT_NE(shown(), first);
    EXPECT_EQ(widget.widget()->size(), QSize(48, 48));
    const qint64 smaller = shown();
    QImage red(10, 10, QImage::Format_ARGB32);
    red.fill(Qt::red);
    widget.update(VeltrinBrandMark{48, red});
    EXPECT_NE(shown(), smaller);
    EXPECT_EQ(QColor(widget.widget()->pixmap().toImage().pixel(24, 24)), QColor(Qt::red));
}

TEST(ViewStyle, ButtonTitlesDoubleAmpersandsAndUnknownSymbolsGetAGenericIcon) {
    EXPECT_EQ(buttonTitle("a&b&&"), "a&&b&&&&");
    EXPECT_EQ(symbolIconName("keyboard"), "input-keyboard");
    EXPECT_EQ(symbolIconName("no.such.symbol"), "image-missing");
}

}  // namespace
}  // namespace veltrin
