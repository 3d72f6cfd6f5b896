#include "VeltrinRovoriApp/Views/Home/InputAuthorityStatusView.hpp"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "VeltrinRovoriApp/Views/Shared/SectionHeader.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

StatusRow InputAuthorityStatusView::ownerRow() const {
    const bool indeterminate = presentation.owner == InputOwnerPresentation::indeterminate;
    return {"Equipo con el control", std::string(ownerTitle(presentation.owner)), presentation.transition,
            indeterminate ? "questionmark.diamond" : "keyboard", false};
}

StatusRow InputAuthorityStatusView::phaseRow() const {
    std::optional<std::string> detail;
    if (presentation.safetyCause) detail = "Causa: " + *presentation.safetyCause + ".";
    return {"Estado", std::string(phaseTitle(presentation.phase)), std::move(detail),
            std::string(phaseSystemImage(presentation.phase)), false};
}

std::vector<std::pair<InputHealthItemID, StatusRow>> InputAuthorityStatusView::healthRows() const {
    std::vector<std::pair<InputHealthItemID, StatusRow>> rows;
    rows.reserve(presentation.health.size());
    for (const InputHealthItemPresentation& item : presentation.health) {
        rows.emplace_back(item.id, StatusRow{item.title, item.value, item.detail, item.systemImage, item.isLoading});
    }
    return rows;
}

InputAuthorityStatusWidget::InputAuthorityStatusWidget(QWidget* parent)
    : root_(new QWidget(parent)), stack_(new QVBoxLayout(root_)), owner_(root_), phase_(root_) {
    root_->setObjectName("InputAuthorityStatusView");
    root_->setAccessibleName(InputAuthorityStatusView::accessibilityLabel);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(16);
    stack_->addWidget(sectionHeader(root_, InputAuthorityStatusView::header));
    stack_->addWidget(owner_.widget());
    stack_->addWidget(phase_.widget());
}

const StatusRowWidget* InputAuthorityStatusWidget::healthRow(InputHealthItemID id) const {
    for (const InputHealthItemID shown : shownOrder_) {
        if (shown == id) return &health_.at(id);
    }
    return nullptr;
}

std::vector<InputHealthItemID> InputAuthorityStatusWidget::shownHealthOrder() const { return shownOrder_; }

void InputAuthorityStatusWidget::update(const InputAuthorityStatusView& view) {
    owner_.update(view.ownerRow());
    phase_.update(view.phaseRow());

    // Rows are kept by id, so an item keeps its row when the list is reordered.
    const auto rows = view.healthRows();
    std::vector<InputHealthItemID> order;
    for (const auto& [id, row] : rows) {
        auto found = health_.find(id);
        if (found == health_.end()) found = health_.try_emplace(id, root_).first;
        found->second.update(row);
        order.push_back(id);
    }
    if (order != shownOrder_) {
        for (auto& [id, row] : health_) {
            stack_->removeWidget(row.widget());
            row.widget()->hide();
        }
        for (const InputHealthItemID id : order) {
            QWidget* row = health_.at(id).widget();
            stack_->addWidget(row);
            row->show();
        }
        shownOrder_ = std::move(order);
    }
}

}  // namespace veltrin
