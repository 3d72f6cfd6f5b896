#include "VeltrinRovoriApp/Views/Shared/EmptyStateView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

EmptyStateWidget::EmptyStateWidget(QWidget* parent) : root_(new QWidget(parent)) {
    root_->setObjectName("EmptyStateView");
    auto* row = new QHBoxLayout(root_);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    symbol_ = new QLabel(root_);
    row->addWidget(symbol_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = plainLabel(root_, TextStyle::medium);
    message_ = plainLabel(root_, TextStyle::calloutSecondary);
    column->addWidget(title_);
    column->addWidget(message_);
    row->addLayout(column, 1);
    combineChildren(root_, {symbol_, title_, message_});
}

void EmptyStateWidget::update(const EmptyStateView& state) {
    setTextIfChanged(title_, state.title);
    setTextIfChanged(message_, state.message);
    if (state.systemImage != shownSymbol_) {
        shownSymbol_ = state.systemImage;
        setSymbol(symbol_, state.systemImage, 18);
    }
    setAccessibleNameIfChanged(root_, state.accessibilityLabel());
}

}  // namespace veltrin
