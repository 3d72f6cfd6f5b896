#include "VeltrinRovoriApp/Views/StartupProblemView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/Views/Shared/StepButton.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

StartupProblemView::StartupProblemView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName("StartupProblemView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(14);
    layout->addStretch(1);
    symbol_ = new QLabel(this);
    setSymbol(symbol_, "exclamationmark.triangle.fill", 48);
    markHidden(symbol_);
    title_ = plainLabel(this, TextStyle::title2Semibold);
    title_->setAlignment(Qt::AlignHCenter);
    markHeading(title_);
    message_ = plainLabel(this, TextStyle::bodySecondary);
    message_->setAlignment(Qt::AlignHCenter);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    retry_ = makeStepButton(this, "Reintentar", "arrow.clockwise", StepButtonStyle::borderedProminent);
    forget_ = makeStepButton(this, "Olvidar este equipo…", "trash", StepButtonStyle::bordered);
    quit_ = makeStepButton(this, "Salir", "xmark.circle", StepButtonStyle::borderedProminent);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(forget_);
    buttons->addWidget(retry_);
    buttons->addWidget(quit_);
    buttons->addStretch(1);
    layout->addWidget(symbol_, 0, Qt::AlignHCenter);
    // As wide as the column, text centred inside: an aligned item would get only its size hint's
    // width and cut the wrapped lines.
    layout->addWidget(title_);
    layout->addWidget(message_);
    layout->addLayout(buttons);
    layout->addStretch(1);

    QObject::connect(retry_, &QPushButton::clicked, this, [this] { model_->retryStartup(); });
    QObject::connect(forget_, &QPushButton::clicked, this, [this] { askToForget(); });
    QObject::connect(quit_, &QPushButton::clicked, this, [this] { model_->quitAfterStartupProblem(); });
    refresh();
}

void StartupProblemView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    // "Reintentar", first in the page's keyboard order: a key pressed at once never forgets.
    (retry_->isHidden() ? quit_ : retry_)->setFocus(Qt::OtherFocusReason);
}

void StartupProblemView::refresh() {
    const auto& problem = model_->startupProblem();
    if (!problem) return;
    setTextIfChanged(title_, problem->title());
    setTextIfChanged(message_, problem->message());
    setAccessibleNameIfChanged(this, problem->title() + ". " + problem->message());
    forget_->setVisible(problem->offersForgetting());
    retry_->setVisible(problem->offersRetry());
    quit_->setVisible(!problem->offersRetry());
}

void StartupProblemView::askToForget() {
    if (confirmation_) return;
    confirmation_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Olvidar este equipo"),
                                    QStringLiteral("¿Olvidar Veltrin en este equipo?"), QMessageBox::NoButton, this);
    confirmation_->setAccessibleName(QStringLiteral("¿Olvidar Veltrin en este equipo?"));
    confirmation_->setInformativeText(
        QStringLiteral("Se borrará la configuración de este equipo y su emparejamiento. Después tendrás que volver a "
                       "configurarlo y a emparejar los dos equipos."));
    QPushButton* confirm = confirmation_->addButton(QStringLiteral("Olvidar este equipo"), QMessageBox::DestructiveRole);
    QPushButton* cancel = confirmation_->addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    confirmation_->setDefaultButton(cancel);
    confirmation_->setEscapeButton(cancel);
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(confirmation_, &QMessageBox::finished, this, [this, confirm](int) {
        const bool confirmed = confirmation_ && confirmation_->clickedButton() == confirm;
        confirmation_ = nullptr;
        if (confirmed) model_->forgetAfterStartupProblem();
    });
    confirmation_->open();
}

}  // namespace veltrin
