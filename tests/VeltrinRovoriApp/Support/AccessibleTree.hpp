#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace veltrin::test_support {

// Visits every element assistive technology can reach from `root`, through Qt's accessibility
// interfaces (parents list their children), skipping what reads as invisible.
inline void visitAccessibleTree(QWidget* root, const std::function<void(QAccessibleInterface*)>& visit) {
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* element, int depth) {
        if (element == nullptr || depth > 64 || element->state().invisible) return;
        visit(element);
        for (int i = 0; i < element->childCount(); ++i) walk(element->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(root), 0);
}

// The names of the headings reachable from `root`, in tree order.
inline std::vector<std::string> accessibleHeadings(QWidget* root) {
    std::vector<std::string> names;
    visitAccessibleTree(root, [&](QAccessibleInterface* element) {
        if (element->role() == QAccessible::Heading) names.push_back(element->text(QAccessible::Name).toStdString());
    });
    return names;
}

// Images read with no name: decorative ones that should have been hidden.
inline int unnamedImages(QWidget* root) {
    int count = 0;
    visitAccessibleTree(root, [&](QAccessibleInterface* element) {
        if (element->role() == QAccessible::Graphic && element->text(QAccessible::Name).isEmpty()) ++count;
    });
    return count;
}

}  // namespace veltrin::test_support
