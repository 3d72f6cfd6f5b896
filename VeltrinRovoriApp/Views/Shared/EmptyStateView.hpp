#pragma once

#include <string>

class QLabel;
class QWidget;

namespace veltrin {

// A symbol with a title and a message, read as one element.
struct EmptyStateView {
    std::string title;
    std::string message;
    std::string systemImage;

    std::string accessibilityLabel() const { return title + ", " + message; }
};

class EmptyStateWidget {
public:
    explicit EmptyStateWidget(QWidget* parent);
    QWidget* widget() const { return root_; }
    void update(const EmptyStateView& state);

private:
    QWidget* root_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* message_;
    std::string shownSymbol_;
};

}  // namespace veltrin
