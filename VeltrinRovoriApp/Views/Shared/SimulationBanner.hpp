#pragma once

#include <optional>
#include <string>

#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"

class QLabel;
class QWidget;

namespace veltrin {

// The status strip across the top of the window: the phase of input control and what happens
// to the keyboard and mouse, read as one element.
struct SimulationBanner {
    std::optional<InputAuthorityPresentation> presentation;
    bool isConfiguring = false;

    std::string title() const;
    std::string detail() const;
    std::string accessibilityLabel() const;
    // Chosen from the presentation alone; configuring does not change it.
    std::string systemImage() const;
};

// The strip's widget: built once, updated in place.
class SimulationBannerWidget {
public:
    explicit SimulationBannerWidget(QWidget* parent);
    QWidget* widget() const { return root_; }
    void update(const SimulationBanner& banner);

private:
    QWidget* root_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* detail_;
    std::string shownSymbol_;
};

}  // namespace veltrin
