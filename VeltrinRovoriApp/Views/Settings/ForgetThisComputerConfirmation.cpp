#include "VeltrinRovoriApp/Views/Settings/ForgetThisComputerConfirmation.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

ForgetThisComputerConfirmation::ForgetThisComputerConfirmation(std::shared_ptr<AppModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
    setObjectName("ForgetThisComputerConfirmation");
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);

    auto* symbol = new QLabel(this);
    setSymbol(symbol, "trash", 28);
    markHidden(symbol);
    column->addWidget(symbol, 0, Qt::AlignLeft);

    installViewAccessibility();
    const QString question = QStringLiteral("¿Olvidar Veltrin en este equipo?");
    // The dialog is named by its question, as a screen reader announces it on opening.
    setWindowTitle(question);
    setAccessibleName(question);
    auto* title = plainLabel(this, TextStyle::title2Semibold);
    title->setText(question);
    markHeading(title);
    column->addWidget(title);

    auto* message = plainLabel(this, TextStyle::bodySecondary);
    message->setText(
        "Se cerrará la medición, se invalidará el enlace local y se borrarán la configuración, el borrador y las "
        "credenciales de Veltrin de este equipo. El otro equipo no se modifica.");
    column->addWidget(message);

    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton("Cancelar", this);
    cancel_->setObjectName("ForgetCancel");
    cancel_->setAutoDefault(false);
    cancel_->setShortcut(QKeySequence(Qt::Key_Escape));
    confirm_ = new QPushButton("Olvidar en este equipo", this);
    confirm_->setObjectName("ForgetConfirm");
    confirm_->setAutoDefault(false);
    confirm_->setIcon(symbolIcon("trash"));
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
    QObject::connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });
}

void ForgetThisComputerConfirmation::cancel() {
    model_->setForgetConfirmationPresented(false);
    dismiss();
}

void ForgetThisComputerConfirmation::confirm() {
    // The model clears the flag before it starts the forget, so a second click only closes.
    model_->confirmForgetThisComputer();
    dismiss();
}

void ForgetThisComputerConfirmation::dismiss() {
    dismissing_ = true;
    QDialog::done(QDialog::Rejected);
    dismissing_ = false;
}

void ForgetThisComputerConfirmation::reject() {
    if (model_->isBusy()) return;
    QDialog::reject();
}

void ForgetThisComputerConfirmation::closeEvent(QCloseEvent* event) {
    if (model_->isBusy() && !dismissing_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace veltrin
