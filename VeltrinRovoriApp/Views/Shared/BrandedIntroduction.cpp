#include "VeltrinRovoriApp/Views/Shared/BrandedIntroduction.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace veltrin {

BrandedIntroductionWidget::BrandedIntroductionWidget(QWidget* parent)
    : root_(new QWidget(parent)), mark_(root_), introduction_(root_) {
    auto* row = new QHBoxLayout(root_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    mark_.widget()->setContentsMargins(0, 1, 0, 0);
    row->addWidget(mark_.widget(), 0, Qt::AlignTop);
    row->addWidget(introduction_.widget(), 1);
}

void BrandedIntroductionWidget::update(const BrandedIntroduction& introduction) {
    mark_.update(introduction.mark());
    introduction_.update(introduction.introduction());
}

}  // namespace veltrin
