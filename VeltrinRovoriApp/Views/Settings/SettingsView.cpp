#include "VeltrinRovoriApp/Views/Settings/SettingsView.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/HomeStatusTexts.hpp"
#include "VeltrinRovoriApp/RuntimeErrorDescription.hpp"
#include "VeltrinRovoriApp/Views/Settings/PanicShortcutSettingsView.hpp"
#include "VeltrinRovoriApp/Views/Shared/SectionHeader.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"

namespace veltrin {

namespace {

QLabel* explanation(QWidget* parent, const char* text) {
    QLabel* label = plainLabel(parent, TextStyle::calloutSecondary);
    label->setText(QString::fromUtf8(text));
    return label;
}

QPushButton* button(QWidget* parent, const char* title, std::string_view systemImage, const char* name) {
    auto* b = new QPushButton(QString::fromStdString(buttonTitle(title)), parent);
    b->setObjectName(name);
    b->setIcon(symbolIcon(systemImage));
    return b;
}

QVBoxLayout* sectionColumn(QWidget* section, int spacing) {
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// Shows `checked` without telling the switch's toggled handler, which only a person's change
// (a click, the keyboard, assistive technology's toggle) reaches.
void setCheckedQuietly(QCheckBox* box, bool checked) {
    const QSignalBlocker quiet(box);
    if (box->isChecked() != checked) box->setChecked(checked);
}

}  // namespace

StepIntroduction SettingsPresentation::introduction() {
    return {"Ajustes", "Veltrin en este equipo", "Estas opciones no cambian los umbrales ni la lógica de la mirada."};
}

SettingsPresentation SettingsPresentation::of(const AppModel& model) {
    SettingsPresentation p;
    p.actionError = model.homeActionError();
    if (model.snapshot()) {
        if (model.snapshot()->lastError) p.runtimeError = runtimeErrorDescription(*model.snapshot()->lastError);
        p.authority = makeInputAuthorityPresentation(*model.snapshot());
    }
    p.showsInputControlSection = model.showsHostPanicAction();
    if (p.showsInputControlSection) {
        p.showsManualActions = model.showsManualInputOwnerActions();
        p.canControlThisComputer = model.canControlThisComputer();
        p.canControlOtherComputer = model.canControlOtherComputer();
        p.showsAutomaticOption = p.showsManualActions && model.showsAutomaticInputControlOption();
        p.automaticEnabled = model.automaticInputControlEnabled();
        p.canChangeAutomatic = model.canChangeAutomaticInputControl();
        if (p.showsAutomaticOption) {
            p.automaticStatusText = model.automaticInputControlStatusText();
            p.automaticWarning = "Pendiente de validación bilateral. Úsalo solo en pruebas supervisadas y mantén "
                                 "disponible el atajo de pánico " +
                                 describePanicShortcut(model.panicShortcutPreference()) + ".";
        }
        p.canTriggerPanic = model.canTriggerInputPanic();
        p.showsRearm = model.inputIsPausedForPanic();
        p.canRearm = model.canRearmInputAfterPanic();
    }
    p.popFeedbackEnabled = model.popFeedbackEnabled();
    p.canReconfigure = model.canReconfigure();
    p.canForget = !model.isBusy();
    return p;
}

SettingsView::SettingsView(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      introduction_(this),
      actionError_(this),
      runtimeError_(this),
      authorityBlock_(new QWidget(this)),
      authority_(authorityBlock_) {
    setObjectName("SettingsView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);

    auto* page = new QWidget(scroll);
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(40, 34, 40, 34);
    auto* content = new QWidget(page);
    content->setMaximumWidth(620);
    centring->addStretch(1);
    centring->addWidget(content, 100);
    centring->addStretch(1);
    scroll->setWidget(page);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(28);

    // 1–4: back, introduction, the action error before the runtime error.
    auto* headerRow = new QHBoxLayout;
    back_ = button(content, "Volver", "chevron.left", "SettingsBack");
    back_->setShortcut(QKeySequence(Qt::Key_Escape));
    headerRow->addWidget(back_);
    headerRow->addStretch(1);
    column->addLayout(headerRow);
    QObject::connect(back_, &QPushButton::clicked, this, [this] { model_->setHomeRoute(HomeRoute::overview); });
    introduction_.update(SettingsPresentation::introduction());
    column->addWidget(introduction_.widget());
    column->addWidget(actionError_.widget());
    column->addWidget(runtimeError_.widget());
    column->addWidget(divider(content));

    // 6: the authority panel with its divider.
    auto* authorityColumn = sectionColumn(authorityBlock_, 28);
    authorityColumn->addWidget(authority_.widget());
    authorityColumn->addWidget(divider(authorityBlock_));
    column->addWidget(authorityBlock_);

    // 7: the host's input-control section with its divider.
    inputControlBlock_ = new QWidget(content);
    inputControlBlock_->setObjectName("InputControlSection");
    auto* input = sectionColumn(inputControlBlock_, 14);
    input->addWidget(sectionHeader(inputControlBlock_, "Control de entrada"));

    manualBlock_ = new QWidget(inputControlBlock_);
    auto* manual = sectionColumn(manualBlock_, 14);
    auto* ownerButtons = new QHBoxLayout;
    ownerButtons->setSpacing(10);
    controlThisComputer_ = button(manualBlock_, "Controlar este equipo", "desktopcomputer", "ControlThisComputer");
    controlOtherComputer_ =
        button(manualBlock_, "Controlar el otro equipo", "rectangle.connected.to.line.below", "ControlOtherComputer");
    ownerButtons->addWidget(controlThisComputer_);
    ownerButtons->addWidget(controlOtherComputer_);
    ownerButtons->addStretch(1);
    manual->addLayout(ownerButtons);
    manual->addWidget(explanation(manualBlock_,
                                  "Puedes usar estos botones en cualquier momento. El control automático usa las "
                                  "mismas comprobaciones y protecciones."));
    QObject::connect(controlThisComputer_, &QPushButton::clicked, this, [this] { model_->controlThisComputer(); });
    QObject::connect(controlOtherComputer_, &QPushButton::clicked, this, [this] { model_->controlOtherComputer(); });

    automaticBlock_ = new QWidget(manualBlock_);
    auto* automatic = sectionColumn(automaticBlock_, 14);
    automatic->addWidget(divider(automaticBlock_));
    automatic_ = new QCheckBox("Control automático experimental", automaticBlock_);
    automatic_->setObjectName("AutomaticInputControl");
    automatic_->setAccessibleDescription("Permite que la mirada solicite el destino del teclado y el ratón.");
    automatic->addWidget(automatic_);
    automaticStatus_ = plainLabel(automaticBlock_, TextStyle::callout);
    QFont statusFont = automaticStatus_->font();
    statusFont.setWeight(QFont::Medium);
    automaticStatus_->setFont(statusFont);
    automatic->addWidget(automaticStatus_);
    automatic->addWidget(explanation(automaticBlock_,
                                     "Es experimental y puede equivocarse. Ante una duda, un fallo o la pérdida del "
                                     "enlace, Veltrin devuelve la entrada al equipo del trabajo."));
    auto* warningRow = new QWidget(automaticBlock_);
    auto* warningLine = new QHBoxLayout(warningRow);
    warningLine->setContentsMargins(0, 0, 0, 0);
    auto* warningSymbol = new QLabel(warningRow);
    setSymbol(warningSymbol, "exclamationmark.triangle", 16);
    automaticWarning_ = plainLabel(warningRow, TextStyle::callout);
    automaticWarning_->setObjectName("AutomaticWarning");
    QPalette orange = automaticWarning_->palette();
    orange.setColor(QPalette::WindowText, legibleTextColour(QColor(255, 149, 0), orange.color(QPalette::Window)));
    automaticWarning_->setPalette(orange);
    warningLine->addWidget(warningSymbol, 0, Qt::AlignTop);
    warningLine->addWidget(automaticWarning_, 1);
    combineChildren(warningRow, {warningSymbol, automaticWarning_});
    automatic->addWidget(warningRow);
    manual->addWidget(automaticBlock_);
    QObject::connect(automatic_, &QCheckBox::toggled, this, [this](bool checked) {
        model_->setAutomaticInputControlEnabled(checked);
        // The switch shows the model's value, whatever the request did.
        setCheckedQuietly(automatic_, model_->automaticInputControlEnabled());
    });
    input->addWidget(manualBlock_);

    incompleteText_ = explanation(inputControlBlock_,
                                  "La configuración del control aún no está completa. El pánico sigue disponible y "
                                  "nunca entrega el control al otro equipo.");
    input->addWidget(incompleteText_);

    panic_ = button(inputControlBlock_, "Pánico — devolver al equipo principal", "exclamationmark.octagon",
                    "TriggerInputPanic");
    input->addWidget(panic_, 0, Qt::AlignLeft);
    QObject::connect(panic_, &QPushButton::clicked, this, [this] { model_->triggerInputPanic(); });

    rearmBlock_ = new QWidget(inputControlBlock_);
    auto* rearm = sectionColumn(rearmBlock_, 14);
    rearm_ = button(rearmBlock_, "Rearmar control", "lock.open", "RearmInput");
    rearm->addWidget(rearm_, 0, Qt::AlignLeft);
    rearm->addWidget(explanation(rearmBlock_,
                                 "El rearme se habilita cuando ambos equipos y su conexión vuelven a estar listos."));
    input->addWidget(rearmBlock_);
    QObject::connect(rearm_, &QPushButton::clicked, this, [this] { model_->rearmInputAfterPanic(); });

    editor_ = new PanicShortcutSettingsView(model_, inputControlBlock_);
    input->addWidget(editor_);
    input->addWidget(divider(inputControlBlock_));
    column->addWidget(inputControlBlock_);

    // 8–12: feedback, configuration, local data.
    auto* feedback = new QWidget(content);
    auto* feedbackColumn = sectionColumn(feedback, 12);
    feedbackColumn->addWidget(sectionHeader(feedback, "Feedback"));
    pop_ = new QCheckBox("Reproducir un sonido al confirmar una predicción", feedback);
    pop_->setObjectName("PopFeedback");
    feedbackColumn->addWidget(pop_);
    feedbackColumn->addWidget(explanation(
        feedback, "Está apagado por defecto. Los cambios y los errores importantes siguen apareciendo siempre como texto."));
    QObject::connect(pop_, &QCheckBox::toggled, this, [this](bool checked) { model_->setPopFeedbackEnabled(checked); });
    column->addWidget(feedback);
    column->addWidget(divider(content));

    auto* configuration = new QWidget(content);
    auto* configurationColumn = sectionColumn(configuration, 12);
    configurationColumn->addWidget(sectionHeader(configuration, "Configuración"));
    configurationColumn->addWidget(explanation(
        configuration,
        "Reconfigurar detiene la sesión actual. Si cancelas, Veltrin recupera la configuración anterior."));
    reconfigure_ = button(configuration, "Reconfigurar Veltrin", "arrow.triangle.2.circlepath", "Reconfigure");
    configurationColumn->addWidget(reconfigure_, 0, Qt::AlignLeft);
    QObject::connect(reconfigure_, &QPushButton::clicked, this, [this] { model_->beginReconfiguration(); });
    column->addWidget(configuration);
    column->addWidget(divider(content));

    auto* localData = new QWidget(content);
    auto* localColumn = sectionColumn(localData, 12);
    localColumn->addWidget(sectionHeader(localData, "Datos locales"));
    localColumn->addWidget(explanation(localData,
                                       "Olvidar borra la configuración y los datos de emparejamiento de este equipo. "
                                       "El otro equipo no se modifica."));
    forget_ = button(localData, "Olvidar en este equipo", "trash", "ForgetThisComputer");
    localColumn->addWidget(forget_, 0, Qt::AlignLeft);
    QObject::connect(forget_, &QPushButton::clicked, this, [this] { forgetThisComputer(); });
    column->addWidget(localData);
    column->addStretch(1);

    refresh();
}

SettingsView::~SettingsView() = default;

void SettingsView::forgetThisComputer() {
    // The button may be stale: the page checks again before raising the sheet.
    if (!model_->isBusy()) model_->setForgetConfirmationPresented(true);
}

void SettingsView::refresh() {
    shown_ = SettingsPresentation::of(*model_);
    const SettingsPresentation& p = shown_;

    if (p.actionError) actionError_.update({*p.actionError, "No se pudo completar la acción"});
    actionError_.widget()->setVisible(p.actionError.has_value());
    if (p.runtimeError) runtimeError_.update({*p.runtimeError, "Veltrin necesita atención"});
    runtimeError_.widget()->setVisible(p.runtimeError.has_value());

    if (p.authority) authority_.update({*p.authority});
    authorityBlock_->setVisible(p.authority.has_value());

    inputControlBlock_->setVisible(p.showsInputControlSection);
    manualBlock_->setVisible(p.showsManualActions);
    incompleteText_->setVisible(!p.showsManualActions);
    controlThisComputer_->setEnabled(p.canControlThisComputer);
    controlOtherComputer_->setEnabled(p.canControlOtherComputer);
    automaticBlock_->setVisible(p.showsAutomaticOption);
    automatic_->setEnabled(p.canChangeAutomatic);
    setCheckedQuietly(automatic_, p.automaticEnabled);
    setTextIfChanged(automaticStatus_, p.automaticStatusText);
    setTextIfChanged(automaticWarning_, p.automaticWarning);
    automaticWarning_->parentWidget()->setAccessibleName(QString::fromStdString(p.automaticWarning));
    panic_->setEnabled(p.canTriggerPanic);
    rearmBlock_->setVisible(p.showsRearm);
    rearm_->setEnabled(p.canRearm);
    editor_->refresh();

    setCheckedQuietly(pop_, p.popFeedbackEnabled);
    reconfigure_->setEnabled(p.canReconfigure);
    forget_->setEnabled(p.canForget);
}

}  // namespace veltrin
