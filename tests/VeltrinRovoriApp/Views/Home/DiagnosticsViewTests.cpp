#include "VeltrinRovoriApp/Views/Home/DiagnosticsView.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include <QAccessible>
#include <QLocale>
#include <QProgressBar>
#include <QToolButton>
#include <QWidget>

#include "../../Support/AccessibleTree.hpp"
#include "../../Support/AssistiveToggle.hpp"
#include "../../Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/Views/CameraPreviewView.hpp"

namespace veltrin {
namespace {

TEST(DiagnosticsExpansion, StartsFromTheRequestOpensOnEachNewOneAndNeverClosesOnAbsent) {
    EXPECT_FALSE(DiagnosticsExpansion::starting(std::nullopt).isExpanded);
    DiagnosticsExpansion e = DiagnosticsExpansion::starting(4);
    EXPECT_TRUE(e.isExpanded);

    // The person closes it; the same request again leaves it closed, a new one opens it.
    e.toggle();
    e.requestChanged(4);
    EXPECT_FALSE(e.isExpanded);
    e.requestChanged(5);
    EXPECT_TRUE(e.isExpanded);
    // Going absent keeps it open; closed, absent stays closed.
    e.requestChanged(std::nullopt);
    EXPECT_TRUE(e.isExpanded);
    e.toggle();
    e.requestChanged(std::nullopt);
    EXPECT_FALSE(e.isExpanded);
    // A request that comes back after being absent is new again.
    e.requestChanged(5);
    EXPECT_TRUE(e.isExpanded);
}

TEST(DiagnosticsView, ValuesFractionsPredictionAndPreviewArea) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        double clamped;
    } clamps[] = {{1.2, 1}, {-0.1, 0}, {nan, 0}, {-0.0, 0}, {inf, 1}, {-inf, 0}, {0.25, 0.25}};
    for (const auto& c : clamps) {
        const double shown = DiagnosticsView::clampFraction(c.value);
        EXPECT_EQ(shown, c.clamped) << c.value;
        EXPECT_FALSE(std::signbit(shown)) << c.value;
    }

    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "es_ES.UTF-8");
    DiagnosticsView view;
    view.diagnostics.pitchDeg = -3.25;
    view.diagnostics.fps = 29.96;
    view.diagnostics.myScreensFraction = 1.2;
    view.diagnostics.confidence = nan;
    const auto values = view.values();
    std::setlocale(LC_NUMERIC, saved.c_str());
    // No face: no angles, yet a frame rate.
    EXPECT_EQ(values[0].title, "Yaw");
    EXPECT_EQ(values[0].value, "Sin muestra");
    EXPECT_EQ(values[1].value, "-3,2°");
    EXPECT_EQ(values[2].value, "30,0");
    const auto fractions = view.fractions();
    EXPECT_EQ(fractions[0].title, "Mis pantallas");
    EXPECT_EQ(fractions[0].value, 1);
    EXPECT_EQ(fractions[3].title, "Confianza");
    EXPECT_EQ(fractions[3].value, 0);

    // The personal computer has no prediction row.
    EXPECT_FALSE(view.predictionRow().has_value());
    view.prediction = PredictedDestinationPresentation::otherComputer;
    ASSERT_TRUE(view.predictionRow().has_value());
    EXPECT_EQ(view.predictionRow()->value, "Habría ido al otro equipo");
    EXPECT_EQ(view.predictionRow()->systemImage, "eye");

    // Not operational wins over a handle; operational without a handle is starting.
    auto handle = std::make_shared<CameraPreviewHandle>(1, std::make_shared<CameraPreviewSource>(), nullptr);
    view.preview = handle;
    EXPECT_EQ(view.previewNotice()->title, "Cámara no operativa");
    view.cameraOperational = true;
    EXPECT_FALSE(view.previewNotice().has_value());
    view.preview.reset();
    EXPECT_EQ(view.previewNotice()->title, "Previsualización iniciándose");
}

TEST(DiagnosticsView, PercentagesAreWholeNumbersInTheViewsOneFormWhateverTheLocale) {
    test_support::viewApplication();
    const QLocale saved;
    for (const QLocale& locale : {QLocale(QLocale::Spanish, QLocale::Spain), QLocale(QLocale::Arabic, QLocale::Egypt),
                                 QLocale::c()}) {
        QLocale::setDefault(locale);
        EXPECT_EQ(localizedPercent(0.5), "50 %");
        EXPECT_EQ(localizedPercent(1.2), "100 %");
        EXPECT_EQ(localizedPercent(std::nan("")), "0 %");
    }
    QLocale::setDefault(saved);
}

TEST(DiagnosticsWidget, ContentExistsOnlyWhileExpandedAndFollowsNewRequests) {
    test_support::viewApplication();
    QWidget host;
    DiagnosticsWidget panel(&host);
    DiagnosticsView view;
    view.cameraOperational = true;
    view.diagnostics.neutralFraction = -0.1;
    panel.update(view);
    EXPECT_FALSE(panel.isExpanded());
    EXPECT_EQ(panel.content(), nullptr);
    EXPECT_EQ(panel.disclosure()->accessibleDescription(),
              "Muestra valores locales y activa la previsualización de la sesión existente.");

    panel.disclosure()->click();
    ASSERT_NE(panel.content(), nullptr);
    EXPECT_EQ(panel.disclosure()->accessibleDescription(), "Contrae los valores locales y desmonta la previsualización.");
    const auto bars = panel.content()->findChildren<QProgressBar*>("FractionBar");
    ASSERT_EQ(bars.size(), 4);
    EXPECT_EQ(bars[2]->accessibleName(), "Neutro");
    EXPECT_EQ(bars[2]->value(), 0);

    panel.disclosure()->click();
    EXPECT_EQ(panel.content(), nullptr);
    EXPECT_TRUE(host.findChildren<QProgressBar*>("FractionBar").isEmpty());
    // A screen reader's toggle opens and closes it too.
    ASSERT_TRUE(test_support::toggleAsAssistiveTechnology(panel.disclosure()));
    EXPECT_TRUE(panel.isExpanded());
    EXPECT_NE(panel.content(), nullptr);
    ASSERT_TRUE(test_support::toggleAsAssistiveTechnology(panel.disclosure()));
    EXPECT_FALSE(panel.isExpanded());
    EXPECT_EQ(panel.content(), nullptr);

    // A request opens it; the same request republished after closing does not.
    view.expansionRequestID = 9;
    panel.update(view);
    EXPECT_TRUE(panel.isExpanded());
    panel.toggle();
    panel.update(view);
    EXPECT_FALSE(panel.isExpanded());
    view.expansionRequestID = 10;
    panel.update(view);
    EXPECT_TRUE(panel.isExpanded());
    view.expansionRequestID.reset();
    panel.update(view);
    EXPECT_TRUE(panel.isExpanded());
}

// The previews under a widget (the view class has no meta-object of its own).
std::vector<CameraPreviewView*> previewsUnder(const QWidget* widget) {
    std::vector<CameraPreviewView*> found;
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (auto* preview = dynamic_cast<CameraPreviewView*>(child)) found.push_back(preview);
    }
    return found;
}

TEST(DiagnosticsWidget, TheSectionIsAHeadingHoldingItsDisclosure) {
    test_support::viewApplication();
    QWidget host;
    DiagnosticsWidget panel(&host);
    panel.update(DiagnosticsView{});
    host.show();
    EXPECT_EQ(test_support::accessibleHeadings(&host), std::vector<std::string>{"Diagnóstico"});
    QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(panel.disclosure());
    ASSERT_NE(toggle->parent(), nullptr);
    EXPECT_EQ(toggle->parent()->role(), QAccessible::Heading);
}

TEST(DiagnosticsWidget, ExpandingAndCollapsingAHundredTimesLeavesNoLayerOnTheSession) {
    test_support::viewApplication();
    auto session = std::make_shared<CameraPreviewSource>();
    auto handle = std::make_shared<CameraPreviewHandle>(3, session, nullptr);
    QWidget host;
    host.resize(600, 900);
    host.show();
    DiagnosticsWidget panel(&host);
    DiagnosticsView view;
    view.cameraOperational = true;
    view.preview = handle;
    panel.update(view);
    const auto frame = std::make_shared<const CameraImage>(CameraImage{2, 2, 3, std::vector<std::uint8_t>(12, 90)});

    for (int i = 0; i < 100; ++i) {
        panel.toggle();
        ASSERT_NE(panel.content(), nullptr);
        const auto previews = previewsUnder(panel.content());
        ASSERT_EQ(previews.size(), 1U);
        EXPECT_GE(previews[0]->minimumHeight(), 220);
        EXPECT_TRUE(session->isShown());
        session->publish(frame);
        panel.toggle();
        ASSERT_EQ(panel.content(), nullptr);
        EXPECT_FALSE(session->isShown()) << i;
        // A frame after collapsing reaches no observer of the gone preview.
        session->publish(frame);
        test_support::processPostedEvents();
    }
    EXPECT_TRUE(previewsUnder(&host).empty());

    // Open, the camera failing takes the preview down; a new handle builds a new one.
    panel.toggle();
    view.cameraOperational = false;
    panel.update(view);
    EXPECT_FALSE(session->isShown());
    EXPECT_TRUE(previewsUnder(panel.content()).empty());
    view.cameraOperational = true;
    panel.update(view);
    EXPECT_TRUE(session->isShown());
    auto other = std::make_shared<CameraPreviewSource>();
    view.preview = std::make_shared<CameraPreviewHandle>(4, other, nullptr);
    panel.update(view);
    EXPECT_FALSE(session->isShown());
    EXPECT_TRUE(other->isShown());
    EXPECT_EQ(previewsUnder(panel.content()).size(), 1U);
}

}  // namespace
}  // namespace veltrin
