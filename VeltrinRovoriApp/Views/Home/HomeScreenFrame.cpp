#include "VeltrinRovoriApp/Views/Home/HomeScreenFrame.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace veltrin {

HomeScreenFrame HomeScreenFrame::make(QWidget* owner, QMargins padding, int spacing, int maximumWidth) {
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(owner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);

    auto* page = new QWidget(scroll);
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(padding);
    centring->setSpacing(0);
    auto* content = new QWidget(page);
    content->setMaximumWidth(maximumWidth);
    centring->addStretch(1);
    centring->addWidget(content, 100);
    centring->addStretch(1);
    scroll->setWidget(page);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignTop);
    return {scroll, content, column};
}

}  // namespace veltrin
