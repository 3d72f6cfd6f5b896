#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWidget>

#include "../../Support/ViewApplication.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"

namespace veltrin {
namespace {

// An assistive technology counts a scroll area's children, the content then shrinks and the
// vertical scroll bar hides, and it asks for the child it counted: it gets nothing back.
TEST(ViewAccessibility, AScrollAreaAnswersNothingForAChildItNoLongerHas) {
    test_support::viewApplication();
    installViewAccessibility();
    QScrollArea area;
    area.resize(200, 200);
    area.setWidgetResizable(true);
    auto* content = new QWidget;
    content->setMinimumHeight(2000);
    area.setWidget(content);
    area.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(area.verticalScrollBar()->isVisible());

    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::Client);
    ASSERT_EQ(element->childCount(), 2);
    QAccessibleInterface* viewport = element->child(0);
    QAccessibleInterface* bar = element->child(1);
    ASSERT_NE(viewport, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(viewport->object(), area.viewport());
    EXPECT_EQ(bar->object(), area.verticalScrollBar()->parentWidget());
    EXPECT_EQ(element->indexOfChild(bar), 1);
    EXPECT_EQ(viewport->parent(), element);

    content->setMinimumHeight(0);
    content->adjustSize();
    QCoreApplication::processEvents();
    ASSERT_FALSE(area.verticalScrollBar()->isVisible());
    EXPECT_EQ(element->childCount(), 1);
    for (int index : {1, 2, 64, -1}) EXPECT_EQ(element->child(index), nullptr) << index;
    EXPECT_EQ(element->indexOfChild(bar), -1);
    EXPECT_EQ(element->child(0), viewport);
}

// A text view is a scroll area too, but keeps Qt's own interface with its text.
TEST(ViewAccessibility, AScrollAreasSubclassKeepsQtsOwnInterface) {
    test_support::viewApplication();
    installViewAccessibility();
    QTextEdit edit;
    edit.setPlainText("Hola");
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&edit);
    ASSERT_NE(element, nullptr);
    EXPECT_NE(element->textInterface(), nullptr);
}

}  // namespace
}  // namespace veltrin
