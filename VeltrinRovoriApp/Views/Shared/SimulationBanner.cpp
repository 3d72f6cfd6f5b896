#include "VeltrinRovoriApp/Views/Shared/SimulationBanner.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

using BannerPhase = InputControlPhasePresentation;

std::string SimulationBanner::title() const {
    if (isConfiguring) return "Configuración segura";
    if (!presentation) return "Iniciando estado de entrada";
    return std::string(phaseTitle(presentation->phase));
}

std::string SimulationBanner::detail() const {
    if (isConfiguring) return "El teclado y el ratón permanecen en este equipo hasta completar todas las comprobaciones.";
    if (!presentation) return "Veltrin todavía está iniciando el estado del teclado y el ratón.";
    if (!presentation->safetyCause) return presentation->transition;
    return presentation->transition + " Causa: " + *presentation->safetyCause + ".";
}

std::string SimulationBanner::accessibilityLabel() const {
    if (isConfiguring) return "Configuración segura. " + detail();
    if (!presentation) return "Iniciando el estado del teclado y el ratón.";
    return presentation->accessibilitySummary();
}

std::string SimulationBanner::systemImage() const {
    if (!presentation) return "clock";
    switch (presentation->phase) {
        case BannerPhase::simulation: return "scope";
        case BannerPhase::preparing: return "clock.arrow.circlepath";
        case BannerPhase::active: return "keyboard";
        case BannerPhase::returningToHost: return "arrow.uturn.backward.circle";
        case BannerPhase::pausedHost: return "pause.circle";
        case BannerPhase::cleanupUncertain: return "exclamationmark.shield";
    }
    return "clock";
}

SimulationBannerWidget::SimulationBannerWidget(QWidget* parent) : root_(new QFrame(parent)) {
    root_->setObjectName("SimulationBanner");
    // The primary colour at a faint opacity behind the strip.
    root_->setAutoFillBackground(true);
    QPalette palette = root_->palette();
    QColor tint = palette.color(QPalette::WindowText);
    tint.setAlphaF(0.035F);
    palette.setColor(QPalette::Window, tint);
    root_->setPalette(palette);
    auto* strip = new QVBoxLayout(root_);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(24, 11, 24, 11);
    row->setSpacing(10);
    symbol_ = new QLabel(root_);
    symbol_->setContentsMargins(0, 2, 0, 0);
    row->addWidget(symbol_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    title_ = plainLabel(root_, TextStyle::calloutSemibold);
    detail_ = plainLabel(root_, TextStyle::captionSecondary);
    column->addWidget(title_);
    column->addWidget(detail_);
    row->addLayout(column, 1);
    strip->addLayout(row);
    auto* divider = new QFrame(root_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    strip->addWidget(divider);
    combineChildren(root_, {symbol_, title_, detail_});
}

void SimulationBannerWidget::update(const SimulationBanner& banner) {
    setTextIfChanged(title_, banner.title());
    setTextIfChanged(detail_, banner.detail());
    setAccessibleNameIfChanged(root_, banner.accessibilityLabel());
    const std::string symbol = banner.systemImage();
    if (symbol != shownSymbol_) {
        shownSymbol_ = symbol;
        setSymbol(symbol_, symbol, 16);
    }
}

}  // namespace veltrin
