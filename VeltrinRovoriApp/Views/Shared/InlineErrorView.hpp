#pragma once

#include <string>

class QLabel;
class QWidget;

namespace veltrin {

// A failure notice: a warning symbol, a fixed title and the model's text, read as one element.
struct InlineErrorView {
    std::string message;
    std::string title;

    static constexpr const char* systemImage = "exclamationmark.triangle.fill";
    // "Error. ", the title, ". ", the message.
    std::string accessibilityLabel() const { return "Error. " + title + ". " + message; }
};

class InlineErrorWidget {
public:
    explicit InlineErrorWidget(QWidget* parent);
    QWidget* widget() const { return root_; }
    void update(const InlineErrorView& notice);

private:
    QWidget* root_;
    QLabel* title_;
    QLabel* message_;
};

}  // namespace veltrin
