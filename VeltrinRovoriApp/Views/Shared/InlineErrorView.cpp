#include "VeltrinRovoriApp/Views/Shared/InlineErrorView.hpp"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

// A notice that appears is an alert: assistive technology reads it without the focus moving.
class InlineErrorAlertOnShow final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            QAccessibleEvent alert(watched, QAccessible::Alert);
            QAccessible::updateAccessibility(&alert);
        }
        return false;
    }
};

}  // namespace

InlineErrorWidget::InlineErrorWidget(QWidget* parent) : root_(new QWidget(parent)) {
    root_->setObjectName("InlineErrorView");
    markAlert(root_);
    root_->installEventFilter(new InlineErrorAlertOnShow(root_));
    auto* row = new QHBoxLayout(root_);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
    auto* symbol = new QLabel(root_);
    setSymbol(symbol, InlineErrorView::systemImage, 16);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    title_ = plainLabel(root_, TextStyle::calloutSemibold);
    message_ = plainLabel(root_, TextStyle::callout);
    column->addWidget(title_);
    column->addWidget(message_);
    row->addLayout(column, 1);
    combineChildren(root_, {symbol, title_, message_});
}

void InlineErrorWidget::update(const InlineErrorView& notice) {
    setTextIfChanged(title_, notice.title);
    setTextIfChanged(message_, notice.message);
    setAccessibleNameIfChanged(root_, notice.accessibilityLabel());
}

}  // namespace veltrin
