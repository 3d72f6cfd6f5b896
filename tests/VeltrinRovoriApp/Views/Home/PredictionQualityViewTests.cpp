#include "VeltrinRovoriApp/Views/Home/PredictionQualityView.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include <QWidget>

#include "../../Support/ViewApplication.hpp"

namespace veltrin {
namespace {

GateReport report(double hours, double unwanted, double typing, std::optional<double> p50, std::optional<double> p95) {
    GateReport r;
    r.hoursMeasured = hours;
    r.unwantedSwitchesPerHour = unwanted;
    r.switchesDuringTypingPer8Hours = typing;
    r.latencyP50Ms = p50;
    r.latencyP95Ms = p95;
    return r;
}

std::vector<std::string> values(const GateReport& r) {
    std::vector<std::string> out;
    for (const StatusRow& row : PredictionQualityView::metricRows(r)) out.push_back(row.value);
    return out;
}

// Restores the numeric locale a test switched.
struct NumericLocale {
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    explicit NumericLocale(const char* name) { std::setlocale(LC_NUMERIC, name); }
    ~NumericLocale() { std::setlocale(LC_NUMERIC, saved.c_str()); }
};

TEST(PredictionQualityView, FormatsWithADecimalCommaWhateverTheLocale) {
    const NumericLocale spanish("es_ES.UTF-8");
    EXPECT_EQ(values(report(0.5, 1.234, 0, 812.6, std::nullopt)),
              (std::vector<std::string>{"0,50 h", "1,23/h", "0,00/8 h", "813 ms", "Sin muestras"}));
    // An exact half rounds to even, as printf does.
    EXPECT_EQ(values(report(0, 0, 0, 812.5, 813.5))[3], "812 ms");
    EXPECT_EQ(values(report(0, 0, 0, 812.5, 813.5))[4], "814 ms");
    // Values the journal should never give still show printf's own text.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(values(report(std::nan(""), -inf, -0.0, inf, -1)),
              (std::vector<std::string>{"nan h", "-inf/h", "-0,00/8 h", "inf ms", "-1 ms"}));

    const auto rows = PredictionQualityView::metricRows(report(1, 1, 1, 1, 1));
    const char* titles[] = {"Horas medidas", "Cambios no deseados", "Cambios durante tecleo",
                            "Latencia extremo a extremo P50", "Latencia extremo a extremo P95"};
    const char* details[] = {"Suma de sesiones medibles cerradas o activas.", "Objetivo de salida: menos de 1 por hora.",
                             "Objetivo: aproximadamente cero durante tecleo.", "Objetivo: 800 ms o menos.",
                             "Objetivo: 1500 ms o menos."};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].title, titles[i]);
        EXPECT_EQ(rows[i].detail, details[i]);
        EXPECT_EQ(rows[i].systemImage, "chart.xyaxis.line");
        EXPECT_FALSE(rows[i].isLoading);
    }
}

TEST(PredictionQualityView, TheThreeCasesShowTheEmptyStateTheWarningOrTheRows) {
    test_support::viewApplication();
    QWidget host;
    PredictionQualityWidget widget(&host);
    const GateReport r = report(0.2, 0, 0, std::nullopt, std::nullopt);

    widget.update({});
    EXPECT_FALSE(widget.emptyState()->isHidden());
    EXPECT_TRUE(widget.insufficientWarning()->isHidden());
    EXPECT_TRUE(widget.metrics()->isHidden());
    EXPECT_EQ(PredictionQualityView::unavailableState().title, "Informe no disponible");

    widget.update({{PredictionQualityPresentation::Insufficient{r}}});
    EXPECT_TRUE(widget.emptyState()->isHidden());
    EXPECT_FALSE(widget.insufficientWarning()->isHidden());
    EXPECT_FALSE(widget.metrics()->isHidden());
    EXPECT_EQ(widget.metricRow(3).widget()->accessibleName(), "Latencia extremo a extremo P50: Sin muestras");
    EXPECT_EQ(widget.metricRow(4).widget()->accessibleName(), "Latencia extremo a extremo P95: Sin muestras");
    const auto insufficientNames = [&] {
        std::vector<QString> names;
        for (std::size_t i = 0; i < 5; ++i) names.push_back(widget.metricRow(i).widget()->accessibleName());
        return names;
    }();

    // The same report measured: the same five rows, only the warning goes.
    widget.update({{PredictionQualityPresentation::Measured{r}}});
    EXPECT_TRUE(widget.insufficientWarning()->isHidden());
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(widget.metricRow(i).widget()->accessibleName(), insufficientNames[i]);
}

}  // namespace
}  // namespace veltrin
