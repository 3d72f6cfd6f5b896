#include "VeltrinRovoriApp/Views/Home/DiagnosticsView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

#include "Toolkit/PrintfFormat.hpp"
#include "VeltrinRovoriApp/Views/CameraPreviewView.hpp"
#include "VeltrinRovoriApp/Views/Shared/SpanishNumber.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

constexpr int fractionScale = 1000;

std::string angleText(const std::optional<double>& degrees) {
    return degrees ? spanishDecimal(*degrees, 1) + "°" : std::string("Sin muestra");
}

std::string predictionValue(PredictedDestinationPresentation prediction) {
    switch (prediction) {
        case PredictedDestinationPresentation::waiting: return "Esperando una predicción estable";
        case PredictedDestinationPresentation::thisComputer: return "Habría ido a este equipo";
        case PredictedDestinationPresentation::otherComputer: return "Habría ido al otro equipo";
    }
    return "Esperando una predicción estable";
}

}  // namespace

void DiagnosticsExpansion::requestChanged(std::optional<std::uint64_t> request) {
    if (request && request != requestID) isExpanded = true;
    requestID = request;
}

std::string DiagnosticsView::accessibilityHint(bool expanded) {
    return expanded ? "Contrae los valores locales y desmonta la previsualización."
                    : "Muestra valores locales y activa la previsualización de la sesión existente.";
}

double DiagnosticsView::clampFraction(double value) {
    if (!(value > 0)) return 0;  // negative, zero of either sign, not a number
    return value > 1 ? 1 : value;
}

std::optional<StatusRow> DiagnosticsView::predictionRow() const {
    if (!prediction) return std::nullopt;
    return StatusRow{"Predicción de mirada", predictionValue(*prediction),
                     "Es diagnóstico: esta predicción no concede autoridad ni cambia por sí sola el destino de la "
                     "entrada.",
                     "eye", false};
}

std::array<DiagnosticsView::Value, 3> DiagnosticsView::values() const {
    return {Value{"Yaw", angleText(diagnostics.yawDeg)}, Value{"Pitch", angleText(diagnostics.pitchDeg)},
            Value{"FPS", spanishDecimal(diagnostics.fps, 1)}};
}

std::array<DiagnosticsView::Fraction, 4> DiagnosticsView::fractions() const {
    return {Fraction{"Mis pantallas", clampFraction(diagnostics.myScreensFraction)},
            Fraction{"No mis pantallas", clampFraction(diagnostics.notMyScreensFraction)},
            Fraction{"Neutro", clampFraction(diagnostics.neutralFraction)},
            Fraction{"Confianza", clampFraction(diagnostics.confidence)}};
}

DiagnosticsView::PreviewArea DiagnosticsView::previewArea() const {
    if (!cameraOperational) return PreviewArea::notOperational;
    return preview ? PreviewArea::preview : PreviewArea::starting;
}

std::optional<EmptyStateView> DiagnosticsView::previewNotice() const {
    switch (previewArea()) {
        case PreviewArea::preview: return std::nullopt;
        case PreviewArea::starting:
            return EmptyStateView{"Previsualización iniciándose",
                                  "La misma sesión de cámara aparecerá cuando el bridge esté disponible.",
                                  "video.slash"};
        case PreviewArea::notOperational:
            return EmptyStateView{"Cámara no operativa",
                                  "No se monta ninguna previsualización mientras la cámara está apagada o degradada.",
                                  "video.slash"};
    }
    return std::nullopt;
}

std::string localizedPercent(double fraction) { return spanishPercent(DiagnosticsView::clampFraction(fraction)); }

struct DiagnosticsWidget::Content {
    struct FractionRow {
        QLabel* title;
        QLabel* value;
        QProgressBar* bar;
    };

    QWidget* root;
    StatusRowWidget prediction;
    std::array<QLabel*, 3> valueTitles{};
    std::array<QLabel*, 3> values{};
    std::array<QWidget*, 3> valueUnits{};
    std::array<FractionRow, 4> fractions{};
    QWidget* previewArea;
    QVBoxLayout* previewStack;
    QWidget* previewView = nullptr;
    const CameraPreviewHandle* previewHandle = nullptr;
    QLabel* previewNote;
    EmptyStateWidget notice;

    explicit Content(QWidget* parent)
        : root(new QWidget(parent)), prediction(root), previewArea(new QWidget(root)), notice(previewArea) {
        root->setObjectName("DiagnosticsContent");
        auto* column = new QVBoxLayout(root);
        column->setContentsMargins(0, 16, 0, 0);
        column->setSpacing(18);
        auto* privacy = plainLabel(root, TextStyle::calloutSecondary);
        privacy->setText(DiagnosticsView::privacyNote);
        column->addWidget(privacy);
        column->addWidget(prediction.widget());

        auto* valueRow = new QHBoxLayout;
        valueRow->setSpacing(24);
        for (std::size_t index = 0; index < values.size(); ++index) {
            auto* unit = new QWidget(root);
            auto* lines = new QVBoxLayout(unit);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(3);
            valueTitles[index] = plainLabel(unit, TextStyle::captionSecondary);
            values[index] = plainLabel(unit, TextStyle::body);
            lines->addWidget(valueTitles[index]);
            lines->addWidget(values[index]);
            combineChildren(unit, {valueTitles[index], values[index]});
            valueUnits[index] = unit;
            valueRow->addWidget(unit, 0, Qt::AlignVCenter);
        }
        valueRow->addStretch(1);
        column->addLayout(valueRow);

        for (FractionRow& row : fractions) {
            auto* lines = new QVBoxLayout;
            lines->setSpacing(5);
            auto* line = new QHBoxLayout;
            row.title = plainLabel(root, TextStyle::body);
            row.value = plainLabel(root, TextStyle::bodySecondary);
            row.value->setWordWrap(false);
            row.value->setAlignment(Qt::AlignRight);
            line->addWidget(row.title, 1);
            line->addWidget(row.value);
            row.bar = new QProgressBar(root);
            row.bar->setObjectName("FractionBar");
            row.bar->setRange(0, fractionScale);
            row.bar->setTextVisible(false);
            lines->addLayout(line);
            lines->addWidget(row.bar);
            column->addLayout(lines);
        }

        previewArea->setObjectName("DiagnosticsPreviewArea");
        previewStack = new QVBoxLayout(previewArea);
        previewStack->setContentsMargins(0, 0, 0, 0);
        previewStack->setSpacing(8);
        previewNote = makeCameraPrivacyNote(previewArea);
        previewStack->addWidget(notice.widget());
        previewStack->addWidget(previewNote);
        column->addWidget(previewArea);
    }

    void update(const DiagnosticsView& view) {
        if (auto row = view.predictionRow()) prediction.update(*row);
        prediction.widget()->setVisible(view.prediction.has_value());

        const auto shownValues = view.values();
        for (std::size_t index = 0; index < shownValues.size(); ++index) {
            setTextIfChanged(valueTitles[index], shownValues[index].title);
            setTextIfChanged(values[index], shownValues[index].value);
            setAccessibleNameIfChanged(valueUnits[index], shownValues[index].title + ": " + shownValues[index].value);
        }
        const auto shownFractions = view.fractions();
        for (std::size_t index = 0; index < shownFractions.size(); ++index) {
            const std::string percent = localizedPercent(shownFractions[index].value);
            setTextIfChanged(fractions[index].title, shownFractions[index].title);
            setTextIfChanged(fractions[index].value, percent);
            fractions[index].bar->setValue(static_cast<int>(std::lround(shownFractions[index].value * fractionScale)));
            setAccessibleNameIfChanged(fractions[index].bar, shownFractions[index].title);
            setAccessibleDescriptionIfChanged(fractions[index].bar, percent);
        }

        // A preview view lives only while its handle is the one shown.
        const bool showsPreview = view.previewArea() == DiagnosticsView::PreviewArea::preview;
        const CameraPreviewHandle* handle = showsPreview ? view.preview.get() : nullptr;
        if (handle != previewHandle) {
            delete previewView;
            previewView = nullptr;
            previewHandle = handle;
            if (handle != nullptr) {
                auto* shown = new CameraPreviewView(view.preview, previewArea);
                shown->container()->setCornerRadius(8);
                shown->setMinimumHeight(220);
                previewView = shown;
                previewStack->insertWidget(0, previewView);
            }
        }
        previewNote->setVisible(showsPreview);
        if (auto shownNotice = view.previewNotice()) notice.update(*shownNotice);
        notice.widget()->setVisible(!showsPreview);
    }
};

DiagnosticsWidget::DiagnosticsWidget(QWidget* parent)
    : root_(new QWidget(parent)), stack_(new QVBoxLayout(root_)), disclosure_(new QToolButton(root_)) {
    root_->setObjectName("DiagnosticsView");
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(0);
    disclosure_->setObjectName("DiagnosticsDisclosure");
    disclosure_->setText(DiagnosticsView::title);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setArrowType(Qt::RightArrow);
    disclosure_->setAutoRaise(true);
    disclosure_->setCheckable(true);
    QFont font = disclosure_->font();
    font.setWeight(QFont::DemiBold);
    disclosure_->setFont(font);
    disclosure_->setAccessibleDescription(QString::fromStdString(DiagnosticsView::accessibilityHint(false)));
    // Toggled, not clicked: assistive technology's toggle opens and closes it too.
    QObject::connect(disclosure_, &QToolButton::toggled, root_, [this](bool expanded) {
        if (!expansion_ || expansion_->isExpanded != expanded) toggle();
    });
    // The section's heading holds its disclosure, as a heading holds a toggle on the web.
    auto* heading = new QWidget(root_);
    heading->setObjectName("DiagnosticsHeading");
    markHeading(heading);
    heading->setAccessibleName(QString::fromUtf8(DiagnosticsView::title));
    auto* headingLine = new QHBoxLayout(heading);
    headingLine->setContentsMargins(0, 0, 0, 0);
    headingLine->addWidget(disclosure_);
    stack_->addWidget(heading, 0, Qt::AlignLeft);
}

DiagnosticsWidget::~DiagnosticsWidget() = default;

QWidget* DiagnosticsWidget::content() const { return content_ ? content_->root : nullptr; }

void DiagnosticsWidget::update(const DiagnosticsView& view) {
    if (!expansion_) {
        expansion_ = DiagnosticsExpansion::starting(view.expansionRequestID);
    } else {
        expansion_->requestChanged(view.expansionRequestID);
    }
    view_ = view;
    setExpanded(expansion_->isExpanded);
}

void DiagnosticsWidget::toggle() {
    if (!expansion_) expansion_ = DiagnosticsExpansion::starting(std::nullopt);
    expansion_->toggle();
    setExpanded(expansion_->isExpanded);
}

void DiagnosticsWidget::setExpanded(bool expanded) {
    {
        const QSignalBlocker quiet(disclosure_);
        disclosure_->setChecked(expanded);
    }
    disclosure_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    setAccessibleDescriptionIfChanged(disclosure_, DiagnosticsView::accessibilityHint(expanded));
    if (!expanded) {
        // Collapsing takes the content down with its preview, which lets go of the layer.
        if (content_) {
            delete content_->root;
            content_.reset();
        }
        return;
    }
    if (!content_) {
        content_ = std::make_unique<Content>(root_);
        stack_->addWidget(content_->root);
    }
    fill();
}

void DiagnosticsWidget::fill() {
    if (content_ && view_) content_->update(*view_);
}

}  // namespace veltrin
