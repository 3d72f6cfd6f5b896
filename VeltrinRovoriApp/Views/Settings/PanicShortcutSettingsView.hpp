#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <QWidget>

#include "VeltrinRuntime/Configuration/PanicShortcutPreference.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace veltrin {

class AppModel;

// A key the editor offers, with its virtual key code.
struct PanicShortcutKeyChoice {
    std::string_view text;
    std::uint16_t keyCode;
};
inline constexpr std::array<PanicShortcutKeyChoice, 4> panicShortcutKeyChoices{{
    {"Escape", 53},
    {"F12", 111},
    {"F13", 105},
    {"F14", 107},
}};

// The editor's working copy of the shortcut: a key and four modifier switches.
struct PanicShortcutDraft {
    std::uint16_t keyCode = PanicShortcutPreference::defaultValue().keyCode;
    bool usesControl = true;
    bool usesOption = true;
    bool usesCommand = true;
    bool usesShift = false;

    // Copies the shortcut in force into the working copy.
    void synchronize(const PanicShortcutPreference& preference);
    PanicShortcutPreference edited() const;

    // A key code up to 127, no unknown modifier bit and at least two modifiers.
    static bool isValid(const PanicShortcutPreference& preference);
    bool isValid() const { return isValid(edited()); }
    // Save needs an idle model and a valid shortcut other than the one in force.
    bool canSave(bool isBusy, const PanicShortcutPreference& inForce) const;
    // The picker's entry for the key; none for a key it does not offer.
    std::optional<std::size_t> pickerIndex() const;

    bool operator==(const PanicShortcutDraft&) const = default;
};

// The settings page's panic-shortcut editor. It takes the shortcut in force when it is shown
// and whenever the model's shortcut changes value; in between only the person edits it.
class PanicShortcutSettingsView : public QWidget {
public:
    static constexpr const char* hint = "Elige al menos dos modificadores para evitar activaciones accidentales.";

    PanicShortcutSettingsView(std::shared_ptr<AppModel> model, QWidget* parent = nullptr);

    // Follows the model: a changed shortcut in force overwrites the working copy.
    void refresh();

    const PanicShortcutDraft& draft() const { return draft_; }
    QComboBox* keyPicker() const { return picker_; }
    // Ctrl, Alt, Mayús, Super.
    const std::array<QCheckBox*, 4>& modifierSwitches() const { return switches_; }
    QPushButton* saveButton() const { return save_; }
    QLabel* currentShortcut() const { return current_; }
    QLabel* hintLabel() const { return hint_; }
    bool hintIsWarning() const { return hintIsWarning_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void synchronize(const PanicShortcutPreference& preference);
    void showDraft();
    void updateControls();
    void save();

    std::shared_ptr<AppModel> model_;
    PanicShortcutDraft draft_;
    PanicShortcutPreference synchronizedWith_;
    QComboBox* picker_;
    std::array<QCheckBox*, 4> switches_{};
    QPushButton* save_;
    QLabel* current_;
    QLabel* hint_;
    bool hintIsWarning_ = false;
};

}  // namespace veltrin
