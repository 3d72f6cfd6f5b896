#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <QAbstractButton>
#include <QWidget>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Shared/BrandedIntroduction.hpp"
#include "VeltrinRovoriApp/Views/Shared/QueuedModelRefresh.hpp"

class QLabel;

namespace veltrin {

// One answer of the role step. Pressing the chosen row moves on; the other one records its role.
struct RoleStepRow {
    enum class Intent : std::uint8_t { goForward, selectRole };

    RuntimeRole role = RuntimeRole::host;
    std::string title;
    std::string detail;
    std::string systemImage;
    bool selected = false;
    bool enabled = true;

    Intent intent() const { return selected ? Intent::goForward : Intent::selectRole; }
    std::string accessibilityValue() const { return selected ? "Seleccionado" : "No seleccionado"; }
    bool operator==(const RoleStepRow&) const = default;
};

// The first wizard step: whether this computer has the keyboard and mouse.
struct RoleStepPresentation {
    BrandedIntroduction introduction;
    // Host, then satellite.
    std::array<RoleStepRow, 2> rows;

    // A row is selected when the draft holds its role; without a draft none is.
    static RoleStepPresentation of(const std::optional<OnboardingDraft>& draft, bool isBusy);
    static RoleStepPresentation of(const AppModel& model) { return of(model.draft(), model.isBusy()); }
};

// One answer row: a plain button whose whole area is the hit area, read as its title with
// the selection as value and the detail as hint; the symbol and the chevron are not read.
class RoleStepRowButton final : public QAbstractButton {
public:
    explicit RoleStepRowButton(QWidget* parent);
    void update(const RoleStepRow& row);
    const RoleStepRow& shown() const { return shown_; }
    QLabel* chevron() const { return chevron_; }
    QWidget* selectedMark() const { return selectedMark_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RoleStepRow shown_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* detail_;
    QWidget* selectedMark_;
    QLabel* chevron_;
    std::string shownSymbol_;
};

// The first wizard step's content. No state of its own: the rows follow the draft.
class RoleStepView final : public QWidget {
public:
    explicit RoleStepView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    const RoleStepPresentation& shown() const { return shown_; }
    RoleStepRowButton* row(RuntimeRole role) const { return role == RuntimeRole::host ? host_ : satellite_; }

private:
    void refresh();
    void press(RuntimeRole role);

    std::shared_ptr<AppModel> model_;
    RoleStepPresentation shown_;
    BrandedIntroductionWidget introduction_;
    RoleStepRowButton* host_;
    RoleStepRowButton* satellite_;
    QueuedModelRefresh refresh_;
};

}  // namespace veltrin
