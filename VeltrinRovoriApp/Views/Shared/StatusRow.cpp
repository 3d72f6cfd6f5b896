#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "VeltrinRovoriApp/Views/Shared/BusySpinner.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

StatusRowWidget::StatusRowWidget(QWidget* parent) : root_(new QWidget(parent)) {
    root_->setObjectName("StatusRow");
    auto* row = new QHBoxLayout(root_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    symbol_ = new QLabel(root_);
    symbol_->setContentsMargins(0, 2, 0, 0);
    spinner_ = new BusySpinner(root_);
    spinner_->hide();
    row->addWidget(symbol_, 0, Qt::AlignTop);
    row->addWidget(spinner_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(8);
    title_ = plainLabel(root_, TextStyle::medium);
    title_->setWordWrap(false);
    value_ = plainLabel(root_, TextStyle::bodySecondary);
    value_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    firstLine->addWidget(title_, 0, Qt::AlignBaseline);
    firstLine->addSpacing(12);
    firstLine->addWidget(value_, 1, Qt::AlignBaseline);
    column->addLayout(firstLine);
    detail_ = plainLabel(root_, TextStyle::calloutSecondary);
    detail_->hide();
    column->addWidget(detail_);
    row->addLayout(column, 1);
    combineChildren(root_, {symbol_, spinner_, title_, value_, detail_});
}

QWidget* StatusRowWidget::spinner() const { return spinner_; }

void StatusRowWidget::update(const StatusRow& row) {
    setTextIfChanged(title_, row.title);
    setTextIfChanged(value_, row.value);
    setTextIfChanged(detail_, row.detail.value_or(std::string()));
    detail_->setVisible(row.detail.has_value());
    spinner_->setVisible(row.isLoading);
    symbol_->setVisible(!row.isLoading);
    if (row.systemImage != shownSymbol_) {
        shownSymbol_ = row.systemImage;
        setSymbol(symbol_, row.systemImage, 16);
    }
    setAccessibleNameIfChanged(root_, row.accessibilityLabel());
    setAccessibleDescriptionIfChanged(root_, row.accessibilityHint());
}

}  // namespace veltrin
