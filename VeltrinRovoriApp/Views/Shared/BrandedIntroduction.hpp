#pragma once

#include <string>

#include "VeltrinRovoriApp/Views/Shared/StepIntroduction.hpp"
#include "VeltrinRovoriApp/Views/Shared/VeltrinBrandMark.hpp"

class QWidget;

namespace veltrin {

// The brand mark beside a step introduction.
struct BrandedIntroduction {
    std::string eyebrow;
    std::string title;
    std::string message;
    double markSize = 0;

    VeltrinBrandMark mark() const { return {markSize, std::nullopt}; }
    StepIntroduction introduction() const { return {eyebrow, title, message}; }
};

class BrandedIntroductionWidget {
public:
    explicit BrandedIntroductionWidget(QWidget* parent);
    QWidget* widget() const { return root_; }
    void update(const BrandedIntroduction& introduction);

private:
    QWidget* root_;
    VeltrinBrandMarkWidget mark_;
    StepIntroductionWidget introduction_;
};

}  // namespace veltrin
