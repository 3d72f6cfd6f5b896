#pragma once

#include <string>

class QLabel;
class QWidget;

namespace veltrin {

// A step's eyebrow (shown in upper case), heading title and message.
struct StepIntroduction {
    std::string eyebrow;
    std::string title;
    std::string message;

    // The eyebrow in upper case for showing; `eyebrow` itself stays as given.
    std::string shownEyebrow() const;
};

class StepIntroductionWidget {
public:
    explicit StepIntroductionWidget(QWidget* parent);
    QWidget* widget() const { return root_; }
    QLabel* title() const { return title_; }
    void update(const StepIntroduction& introduction);

private:
    QWidget* root_;
    QLabel* eyebrow_;
    QLabel* title_;
    QLabel* message_;
};

}  // namespace veltrin
