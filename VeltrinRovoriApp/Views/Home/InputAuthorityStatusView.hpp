#pragma once

#include <map>
#include <utility>
#include <vector>

#include "VeltrinRovoriApp/InputAuthorityPresentation.hpp"
#include "VeltrinRovoriApp/Views/Shared/StatusRow.hpp"

class QVBoxLayout;
class QWidget;

namespace veltrin {

// The "Control de entrada" section: who holds keyboard and mouse, in which phase and why,
// then one row per link of the input path, in the list's order.
struct InputAuthorityStatusView {
    InputAuthorityPresentation presentation;

    static constexpr const char* header = "Control de entrada";
    static constexpr const char* accessibilityLabel = "Estado del control de entrada";

    StatusRow ownerRow() const;
    // No detail without a safety cause.
    StatusRow phaseRow() const;
    std::vector<std::pair<InputHealthItemID, StatusRow>> healthRows() const;
};

class InputAuthorityStatusWidget {
public:
    explicit InputAuthorityStatusWidget(QWidget* parent);
    QWidget* widget() const { return root_; }
    void update(const InputAuthorityStatusView& view);

    const StatusRowWidget& ownerRow() const { return owner_; }
    const StatusRowWidget& phaseRow() const { return phase_; }
    // The row of a health item, null while the list has none with that id.
    const StatusRowWidget* healthRow(InputHealthItemID id) const;
    // The health rows as shown, top to bottom.
    std::vector<InputHealthItemID> shownHealthOrder() const;

private:
    QWidget* root_;
    QVBoxLayout* stack_;
    StatusRowWidget owner_;
    StatusRowWidget phase_;
    std::map<InputHealthItemID, StatusRowWidget> health_;
    std::vector<InputHealthItemID> shownOrder_;
};

}  // namespace veltrin
