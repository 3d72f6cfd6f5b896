#include "VeltrinRovoriApp/Views/Settings/PanicShortcutSettingsView.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/HomeStatusTexts.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

using M = PanicShortcutModifiers;

// The switches in the order a Linux keyboard names them, which is not the bit order.
struct ModifierSwitch {
    const char* label;
    bool PanicShortcutDraft::*flag;
};
constexpr std::array<ModifierSwitch, 4> modifierSwitchOrder{{
    {"Ctrl", &PanicShortcutDraft::usesControl},
    {"Alt", &PanicShortcutDraft::usesOption},
    {"Mayús", &PanicShortcutDraft::usesShift},
    {"Super", &PanicShortcutDraft::usesCommand},
}};

}  // namespace

void PanicShortcutDraft::synchronize(const PanicShortcutPreference& preference) {
    keyCode = preference.keyCode;
    usesControl = preference.modifiers.contains(M::control);
    usesOption = preference.modifiers.contains(M::option);
    usesCommand = preference.modifiers.contains(M::command);
    usesShift = preference.modifiers.contains(M::shift);
}

PanicShortcutPreference PanicShortcutDraft::edited() const {
    M modifiers;
    if (usesControl) modifiers.insert(M::control);
    if (usesOption) modifiers.insert(M::option);
    if (usesCommand) modifiers.insert(M::command);
    if (usesShift) modifiers.insert(M::shift);
    return {keyCode, modifiers};
}

bool PanicShortcutDraft::isValid(const PanicShortcutPreference& preference) {
    const unsigned m = preference.modifiers.rawValue;
    return preference.keyCode <= PanicShortcutPreference::supportedKeyCodeMaximum && m <= M::supportedMask &&
           (m & (m - 1)) != 0;
}

bool PanicShortcutDraft::canSave(bool isBusy, const PanicShortcutPreference& inForce) const {
    return !isBusy && isValid() && edited() != inForce;
}

std::optional<std::size_t> PanicShortcutDraft::pickerIndex() const {
    for (std::size_t index = 0; index < panicShortcutKeyChoices.size(); ++index) {
        if (panicShortcutKeyChoices[index].keyCode == keyCode) return index;
    }
    return std::nullopt;
}

PanicShortcutSettingsView::PanicShortcutSettingsView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), synchronizedWith_(model_->panicShortcutPreference()) {
    setObjectName("PanicShortcutSettingsView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* title = plainLabel(this, TextStyle::calloutSemibold);
    markHeading(title);
    title->setText("Atajo de pánico");
    auto* explanation = plainLabel(this, TextStyle::calloutSecondary);
    explanation->setText(
        "Veltrin reconoce este atajo antes de enviar teclas o movimientos al otro equipo. Si el control deja de "
        "responder, detiene el envío e inicia el retorno al equipo principal.");
    column->addWidget(title);
    column->addWidget(explanation);

    auto* keyRow = new QHBoxLayout;
    auto* keyTitle = plainLabel(this, TextStyle::body);
    keyTitle->setText("Tecla");
    keyTitle->setWordWrap(false);
    picker_ = new QComboBox(this);
    picker_->setObjectName("PanicShortcutKeyPicker");
    picker_->setAccessibleName("Tecla");
    markNamedChoice(picker_);
    for (const PanicShortcutKeyChoice& choice : panicShortcutKeyChoices) {
        picker_->addItem(QString::fromUtf8(choice.text.data(), static_cast<qsizetype>(choice.text.size())),
                         QVariant::fromValue<uint>(choice.keyCode));
    }
    picker_->setMaximumWidth(220);
    keyTitle->setBuddy(picker_);
    keyRow->addWidget(keyTitle);
    keyRow->addWidget(picker_);
    keyRow->addStretch(1);
    column->addLayout(keyRow);
    QObject::connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(panicShortcutKeyChoices.size())) return;
        draft_.keyCode = panicShortcutKeyChoices[static_cast<std::size_t>(index)].keyCode;
        updateControls();
    });

    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(16);
    for (std::size_t index = 0; index < modifierSwitchOrder.size(); ++index) {
        auto* box = new QCheckBox(QString::fromUtf8(modifierSwitchOrder[index].label), this);
        switches_[index] = box;
        switchRow->addWidget(box);
        // Toggled, not clicked: assistive technology's toggle changes the draft too.
        QObject::connect(box, &QCheckBox::toggled, this, [this, index](bool checked) {
            draft_.*(modifierSwitchOrder[index].flag) = checked;
            updateControls();
        });
    }
    switchRow->addStretch(1);
    column->addLayout(switchRow);

    auto* saveRow = new QHBoxLayout;
    saveRow->setSpacing(12);
    save_ = new QPushButton("Guardar atajo", this);
    save_->setObjectName("SavePanicShortcut");
    current_ = plainLabel(this, TextStyle::calloutSecondary);
    current_->setWordWrap(false);
    current_->setFont(QFont("monospace", current_->font().pointSize()));
    saveRow->addWidget(save_);
    saveRow->addWidget(current_, 1);
    column->addLayout(saveRow);
    QObject::connect(save_, &QPushButton::clicked, this, [this] { save(); });

    hint_ = plainLabel(this, TextStyle::captionSecondary);
    hint_->setText(hint);
    column->addWidget(hint_);

    synchronize(synchronizedWith_);
}

void PanicShortcutSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Opening the page starts from the shortcut in force, not from an older edit.
    if (!event->spontaneous()) synchronize(model_->panicShortcutPreference());
}

void PanicShortcutSettingsView::refresh() {
    const PanicShortcutPreference& inForce = model_->panicShortcutPreference();
    if (inForce != synchronizedWith_) {
        synchronize(inForce);
    } else {
        updateControls();
    }
}

void PanicShortcutSettingsView::synchronize(const PanicShortcutPreference& preference) {
    synchronizedWith_ = preference;
    draft_.synchronize(preference);
    showDraft();
    updateControls();
}

void PanicShortcutSettingsView::showDraft() {
    const auto index = draft_.pickerIndex();
    picker_->setCurrentIndex(index ? static_cast<int>(*index) : -1);
    for (std::size_t i = 0; i < modifierSwitchOrder.size(); ++i) {
        const QSignalBlocker quiet(switches_[i]);
        switches_[i]->setChecked(draft_.*(modifierSwitchOrder[i].flag));
    }
}

void PanicShortcutSettingsView::updateControls() {
    const PanicShortcutPreference& inForce = model_->panicShortcutPreference();
    save_->setEnabled(draft_.canSave(model_->isBusy(), inForce));
    setTextIfChanged(current_, "Actual: " + describePanicShortcut(inForce));
    const bool warning = !draft_.isValid();
    if (warning != hintIsWarning_) {
        hintIsWarning_ = warning;
        QPalette palette = hint_->palette();
        palette.setColor(QPalette::WindowText,
                         warning ? legibleTextColour(QColor(Qt::red), palette.color(QPalette::Window))
                                 : palette.color(QPalette::PlaceholderText));
        hint_->setPalette(palette);
    }
}

void PanicShortcutSettingsView::save() { model_->savePanicShortcut(draft_.edited()); }

}  // namespace veltrin
