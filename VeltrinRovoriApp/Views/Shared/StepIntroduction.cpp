#include "VeltrinRovoriApp/Views/Shared/StepIntroduction.hpp"

#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

std::string StepIntroduction::shownEyebrow() const { return QString::fromStdString(eyebrow).toUpper().toStdString(); }

StepIntroductionWidget::StepIntroductionWidget(QWidget* parent) : root_(new QWidget(parent)) {
    root_->setObjectName("StepIntroduction");
    auto* column = new QVBoxLayout(root_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    eyebrow_ = plainLabel(root_, TextStyle::captionSemiboldSecondary);
    QFont eyebrowFont = eyebrow_->font();
    eyebrowFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    eyebrow_->setFont(eyebrowFont);
    // At this size a capital's accent (CÁMARA) rises above the font's ascent: room so it is not cut.
    eyebrow_->setContentsMargins(0, 2, 0, 0);
    title_ = plainLabel(root_, TextStyle::titleSemibold);
    QFont titleFont = title_->font();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    title_->setFont(titleFont);
    installViewAccessibility();
    markHeading(title_);
    message_ = plainLabel(root_, TextStyle::bodySecondary);
    column->addWidget(eyebrow_);
    column->addWidget(title_);
    column->addWidget(message_);
}

void StepIntroductionWidget::update(const StepIntroduction& introduction) {
    setTextIfChanged(eyebrow_, introduction.shownEyebrow());
    setTextIfChanged(title_, introduction.title);
    setAccessibleNameIfChanged(title_, introduction.title);
    setTextIfChanged(message_, introduction.message);
}

}  // namespace veltrin
