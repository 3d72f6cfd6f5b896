#include "VeltrinRovoriApp/Views/Onboarding/ValidationStepView.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/OnboardingViewRig.hpp"

namespace veltrin {
namespace {

using P = ValidationStepPresentation;

LocalDiagnostics diagnostics(double mine, double neutral, double notMine, double confidence) {
    LocalDiagnostics d;
    d.myScreensFraction = mine;
    d.neutralFraction = neutral;
    d.notMyScreensFraction = notMine;
    d.confidence = confidence;
    return d;
}

TEST(ValidationStepPresentation, PercentageCapsAtOneAndRoundsHalvesAwayFromZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {0.424, "42 %"}, {0.125, "13 %"}, {0.005, "1 %"}, {0.004, "0 %"}, {1.7, "100 %"}, {1.0, "100 %"},
        {0.0, "0 %"},    {-1.0, "0 %"},   {nan, "0 %"},   {-nan, "0 %"},  {inf, "100 %"}, {-inf, "0 %"},
    };
    for (const auto& c : cases) EXPECT_EQ(P::percentage(c.x), c.text) << c.x;
}

TEST(ValidationStepPresentation, DetectedClassGoesToTheLargestFractionWithTiesToTheEarlierClass) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        LocalDiagnostics d;
        const char* detected;
        bool live;
    } cases[] = {
        {diagnostics(0.5, 0.5, 0, 0.9), "mis-pantallas", true},
        {diagnostics(0, 0.5, 0.5, 0.9), "neutro", true},
        {diagnostics(0.2, 0.3, 0.5, 0.9), "no-mis-pantallas", true},
        {diagnostics(0, 0, 0, 0.0001), "mis-pantallas", true},
        {diagnostics(0, 0, 0, 0), "mis-pantallas", false},
        {diagnostics(-0.5, -1, 0, -1), "no-mis-pantallas", false},
        {diagnostics(-1, -1, -1, 0), "mis-pantallas", false},
        {diagnostics(nan, 0.1, nan, nan), "neutro", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(P::detectedClass(c.d), c.detected);
        EXPECT_EQ(P::liveEvidence(c.d), c.live);
    }
}

TEST(ValidationStepPresentation, RowsInClassOrderWithPercentagesAndClampedBars) {
    const P p = P::of(diagnostics(0.2, 1.7, -0.3, 0.0001), false);
    ASSERT_EQ(p.rows.size(), 3u);
    EXPECT_EQ(p.rows[0].title, "mis-pantallas");
    EXPECT_EQ(p.rows[0].instruction, "Mira tus monitores");
    EXPECT_EQ(p.rows[1].title, "neutro");
    EXPECT_EQ(p.rows[1].instruction, "Mira el teclado");
    EXPECT_EQ(p.rows[2].title, "no-mis-pantallas");
    EXPECT_EQ(p.rows[2].instruction, "Mira fuera de tus monitores");
    EXPECT_EQ(p.rows[0].percentageText(), "20 %");
    EXPECT_EQ(p.rows[1].percentageText(), "100 %");
    EXPECT_EQ(p.rows[2].percentageText(), "0 %");
    EXPECT_DOUBLE_EQ(p.rows[0].barValue(), 0.2);
    EXPECT_DOUBLE_EQ(p.rows[1].barValue(), 1.0);
    EXPECT_DOUBLE_EQ(p.rows[2].barValue(), 0.0);
    EXPECT_DOUBLE_EQ((ValidationFractionRow{"x", "y", std::numeric_limits<double>::quiet_NaN()}.barValue()), 0.0);
    EXPECT_EQ(p.currentClass, "neutro");
    EXPECT_EQ(p.currentClassAccessibilityLabel(), "Clase detectada ahora: neutro");
    EXPECT_EQ(p.confidence.value, "0 %");
    EXPECT_EQ(p.confidence.title, "Confianza de la muestra");
}

TEST(ValidationStepPresentation, TheButtonIsEnabledWithoutEvidenceAndDisabledOnlyWhileBusy) {
    const auto model = AppModel::make({});
    const P empty = P::of(*model);
    EXPECT_FALSE(empty.hasLiveEvidence);
    EXPECT_TRUE(empty.buttonEnabled);
    for (const auto& row : empty.rows) EXPECT_EQ(row.percentageText(), "0 %");
    EXPECT_FALSE(P::of(diagnostics(0.5, 0, 0, 0.5), true).buttonEnabled);
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

struct ValidationRig : test_support::OnboardingViewRig {
    ValidationStepView* view = nullptr;

    ValidationRig() {
        auto* layout = new QVBoxLayout(&window);
        view = new ValidationStepView(model, &window);
        layout->addWidget(view);
    }
    void open(const LocalDiagnostics& d) {
        auto s = onboarding(test_support::completeDraft());
        s.diagnostics = d;
        apply(s);
        settle();
    }
};

TEST(ValidationStepView, ShowsTheLiveClassOrWaitsAndReadsEachBarAsItsShare) {
    ValidationRig rig;
    rig.open(LocalDiagnostics::empty());
    EXPECT_FALSE(rig.view->liveClassBlock()->isVisibleTo(rig.view));
    EXPECT_TRUE(rig.view->emptyState()->isVisibleTo(rig.view));
    EXPECT_TRUE(rig.view->button()->isEnabled());

    rig.open(diagnostics(0.2, 1.7, -0.3, 0.9));
    EXPECT_TRUE(rig.view->liveClassBlock()->isVisibleTo(rig.view));
    EXPECT_FALSE(rig.view->emptyState()->isVisibleTo(rig.view));
    EXPECT_EQ(rig.view->currentClassLabel()->text(), "neutro");
    EXPECT_EQ(rig.view->currentClassLabel()->accessibleName(), "Clase detectada ahora: neutro");
    const struct {
        const char* name;
        const char* value;
        int fill;
    } bars[] = {{"mis-pantallas", "20 %", 200}, {"neutro", "100 %", 1000}, {"no-mis-pantallas", "0 %", 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.view->bar(i)->value(), bars[i].fill);
        EXPECT_EQ(rig.view->percentageLabel(i)->text(), bars[i].value);
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(rig.view->bar(i));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->text(QAccessible::Name), bars[i].name);
        EXPECT_EQ(bar->text(QAccessible::Value), bars[i].value);
    }
}

TEST(ValidationStepView, TheButtonAcknowledgesUnlessBusy) {
    ValidationRig rig;
    AppModelTestAccess::setBusy(*rig.model, true);
    rig.open(LocalDiagnostics::empty());
    EXPECT_FALSE(rig.view->button()->isEnabled());
    rig.view->button()->click();
    EXPECT_EQ(rig.model->screen(), OnboardingScreen::validation);

    AppModelTestAccess::setBusy(*rig.model, false);
    rig.open(LocalDiagnostics::empty());
    rig.view->button()->click();
    EXPECT_EQ(rig.model->screen(), OnboardingScreen::ready);
}

}  // namespace
}  // namespace veltrin
