#pragma once

#include <optional>
#include <string>

class QLabel;
class QWidget;

namespace veltrin {

// One status line: a symbol (or a spinner while loading), a title with its value, and an
// optional detail read as the hint.
struct StatusRow {
    std::string title;
    std::string value;
    std::optional<std::string> detail;
    std::string systemImage;
    bool isLoading = false;

    // The title, ": " and the value.
    std::string accessibilityLabel() const { return title + ": " + value; }
    std::string accessibilityHint() const { return detail.value_or(std::string()); }
    bool operator==(const StatusRow&) const = default;
};

class StatusRowWidget {
public:
    explicit StatusRowWidget(QWidget* parent);
    QWidget* widget() const { return root_; }
    void update(const StatusRow& row);

    QWidget* spinner() const;
    QLabel* symbol() const { return symbol_; }
    QLabel* detail() const { return detail_; }

private:
    QWidget* root_;
    QLabel* symbol_;
    QWidget* spinner_;
    QLabel* title_;
    QLabel* value_;
    QLabel* detail_;
    std::string shownSymbol_;
};

}  // namespace veltrin
