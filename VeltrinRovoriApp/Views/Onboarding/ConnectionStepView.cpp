#include "VeltrinRovoriApp/Views/Onboarding/ConnectionStepView.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "VeltrinRovoriApp/Views/Onboarding/DnsSdRoutePresentation.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/LocalNetworkPresentation.hpp"
#include "VeltrinRovoriApp/Views/Onboarding/PairingStatePresentation.hpp"
#include "VeltrinRovoriApp/Views/Shared/KeyboardActionRoute.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewAccessibility.hpp"
#include "VeltrinRovoriApp/Views/Shared/ViewStyle.hpp"
#include "Toolkit/SpawnOnMainExecutor.hpp"

namespace veltrin {

namespace {

constexpr const char* connectionStepDocumentMimeType = "application/x-veltrin-invitation";
constexpr const char* connectionStepFileNote =
    "El archivo solo transfiere la invitación. Veltrin seguirá necesitando conexión directa entre ambos equipos.";

enum class ConnectionStepButtonLook { prominent, bordered, borderless };

QString connectionStepText(const char* utf8) { return QString::fromUtf8(utf8); }

QPushButton* connectionStepButton(QWidget* parent, const char* objectName, const std::string& title, const char* systemImage,
                        ConnectionStepButtonLook look) {
    auto* button = new QPushButton(QString::fromStdString(buttonTitle(title)), parent);
    button->setObjectName(objectName);
    button->setIcon(symbolIcon(systemImage));
    button->setProperty("systemImage", systemImage);
    button->setAccessibleName(QString::fromStdString(title));
    button->setAutoDefault(false);
    switch (look) {
        case ConnectionStepButtonLook::prominent: button->setDefault(true); break;
        case ConnectionStepButtonLook::bordered: break;
        case ConnectionStepButtonLook::borderless: button->setFlat(true); break;
    }
    return button;
}

QFrame* connectionStepDivider(QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setObjectName("Divider");
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    return divider;
}

QLabel* connectionStepHeadline(QWidget* parent, const char* title) {
    installViewAccessibility();
    QLabel* label = plainLabel(parent, TextStyle::calloutSemibold);
    label->setText(connectionStepText(title));
    label->setAccessibleName(connectionStepText(title));
    markHeading(label);
    return label;
}

QLabel* connectionStepExplanation(QWidget* parent, const char* content, TextStyle style) {
    QLabel* label = plainLabel(parent, style);
    label->setText(connectionStepText(content));
    return label;
}

QVBoxLayout* connectionStepColumn(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* connectionStepButtonRow(QWidget* widget) {
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return layout;
}

void connectionStepSetEnabled(QWidget* widget, bool enabled) {
    if (widget->isEnabled() != enabled) widget->setEnabled(enabled);
}

void connectionStepSetShown(QWidget* widget, bool shown) {
    if (widget->isHidden() == shown) widget->setVisible(shown);
}

// A discovered computer's row reads as one button: its label and hint, "Seleccionado" or
// "No seleccionado" as its value, checked while selected; its parts are not read on their own.
class ConnectionStepPeerRowAccessible final : public QAccessibleWidget {
public:
    explicit ConnectionStepPeerRowAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property("accessibilityValue").toString();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const bool selected = widget()->property("accessibilitySelected").toBool();
        s.checkable = true;
        s.checked = selected;
        s.selected = selected;
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            if (auto* button = qobject_cast<QPushButton*>(widget()); button != nullptr && button->isEnabled()) {
                button->click();
            }
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* connectionStepPeerRowAccessibleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !widget->property("accessibilityPeerRow").toBool()) return nullptr;
    return new ConnectionStepPeerRowAccessible(widget);
}

void installConnectionStepPeerRowAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(connectionStepPeerRowAccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

// Outside the anonymous namespace: the task's frame and completion are instantiated with
// these types, which a batched build must not see as file-local.
namespace connection_step_task {

// The model publishes the import's failure itself; the result is not needed here.
asio::awaitable<void> openPickedPairingDocument(std::shared_ptr<AppModel> model, PairingDocumentURL location) {
    (void)co_await model->openPairingDocument(std::move(location));
}

}  // namespace connection_step_task

ConnectionStepView::ConnectionStepView(std::shared_ptr<AppModel> model, MainExecutor& mainExecutor,
                                       QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      mainExecutor_(mainExecutor),
      introduction_(this),
      accessRow_(this),
      discoveryRow_(this),
      connectionRow_(this),
      noRouteNotice_(this),
      hostPairingRow_(this),
      noPeers_(this),
      searchingRow_(this),
      satellitePairingRow_(this),
      missingRole_(this),
      localFileNotice_(this),
      documentNotice_(this),
      actionNotice_(this),
      confirmationRow_(this) {
    setObjectName("ConnectionStepView");
    installConnectionStepPeerRowAccessibility();

    // The initial local state, from the draft as it is now.
    const ManualRouteFields fields = ManualRouteFields::of(model_->draft());
    watched_ = ConnectionDraftWatch::of(model_->draft());
    showsManualAddress_ = fields.showsForm;

    auto* stack = connectionStepColumn(this, 24);
    introduction_.update({"Red local", "Conecta los dos equipos", "Veltrin usa una conexión directa en tu red local."});
    stack->addWidget(introduction_.widget());
    stack->addWidget(buildNetworkPanel());

    stack->addWidget(buildBeforeRequest());
    stack->addWidget(buildHostPanel());
    stack->addWidget(buildSatellitePanel());
    missingRole_.widget()->setObjectName("MissingRoleNotice");
    missingRole_.update({"Falta elegir el papel de este equipo",
                         "Vuelve al paso anterior para indicar dónde están conectados el teclado y el ratón.",
                         "arrow.left"});
    stack->addWidget(missingRole_.widget());

    // The pairing notices stand beside the buttons whose outcome they tell: under the host's
    // invitation actions, under the satellite's import, else at the end of the step.
    pairingFeedback_ = new QWidget(this);
    pairingFeedback_->setObjectName("PairingFeedback");
    auto* feedback = connectionStepColumn(pairingFeedback_, 10);
    localFileNotice_.widget()->setObjectName("LocalFileNotice");
    documentNotice_.widget()->setObjectName("PairingDocumentNotice");
    actionNotice_.widget()->setObjectName("PairingActionNotice");
    confirmationRow_.widget()->setObjectName("PairingConfirmationRow");
    for (QWidget* notice : {localFileNotice_.widget(), documentNotice_.widget(), actionNotice_.widget(),
                            confirmationRow_.widget()}) {
        notice->setParent(pairingFeedback_);
        notice->hide();
        feedback->addWidget(notice);
    }
    otherFeedbackSlot_ = new QVBoxLayout;
    otherFeedbackSlot_->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(otherFeedbackSlot_);
    otherFeedbackSlot_->addWidget(pairingFeedback_);
    feedbackSlot_ = otherFeedbackSlot_;
    stack->addStretch(1);

    manualHostField_->setText(QString::fromStdString(fields.host));
    manualPortField_->setText(QString::fromStdString(fields.port));
    setShowsManualAddress(fields.showsForm);

    observerID_ = model_->addObserver([self = QPointer<ConnectionStepView>(this)](AppModelProperty) {
        if (self) self->scheduleRefresh();
    });
    refresh();
}

ConnectionStepView::~ConnectionStepView() {
    model_->removeObserver(observerID_);
    invitationField_->setText(QString());
}

QString ConnectionStepView::invitationText() const { return invitationField_->text(); }
QString ConnectionStepView::manualHost() const { return manualHostField_->text(); }
QString ConnectionStepView::manualPort() const { return manualPortField_->text(); }

QWidget* ConnectionStepView::buildNetworkPanel() {
    auto* panel = new QWidget(this);
    panel->setObjectName("LocalNetworkPanel");
    auto* layout = connectionStepColumn(panel, 13);
    accessRow_.widget()->setObjectName("AccessRow");
    discoveryRow_.widget()->setObjectName("DiscoveryRow");
    connectionRow_.widget()->setObjectName("ConnectionRow");
    layout->addWidget(accessRow_.widget());
    layout->addWidget(connectionStepDivider(panel));
    layout->addWidget(discoveryRow_.widget());
    layout->addWidget(connectionStepDivider(panel));
    layout->addWidget(connectionRow_.widget());

    // The system has no pane to open here: the block says where to look.
    permissionBlock_ = new QWidget(panel);
    permissionBlock_->setObjectName("PermissionBlock");
    connectionStepColumn(permissionBlock_, 10)->addWidget(
        connectionStepExplanation(permissionBlock_, LocalNetworkPresentation::permissionInstruction().c_str(),
                                  TextStyle::calloutSecondary));
    layout->addWidget(permissionBlock_);

    noRouteNotice_.widget()->setObjectName("NoRouteNotice");
    layout->addWidget(noRouteNotice_.widget());
    retryButton_ = connectionStepButton(panel, "RetryCheckButton", LocalNetworkPresentation::retryTitle, "arrow.clockwise",
                              ConnectionStepButtonLook::bordered);
    retryButton_->setAccessibleDescription(connectionStepText(LocalNetworkPresentation::retryHint));
    QObject::connect(retryButton_, &QPushButton::clicked, this, [this] { model_->continueConnection(); });
    layout->addWidget(retryButton_, 0, Qt::AlignHCenter);
    return panel;
}

QWidget* ConnectionStepView::buildBeforeRequest() {
    beforeRequest_ = new QWidget(this);
    beforeRequest_->setObjectName("BeforeRequestPanel");
    auto* layout = connectionStepColumn(beforeRequest_, 14);
    layout->addWidget(connectionStepExplanation(
        beforeRequest_,
        "Pulsa Continuar para buscar el otro equipo.",
        TextStyle::bodySecondary));
    continueConnectionButton_ =
        connectionStepButton(beforeRequest_, "ContinueConnectionButton", "Continuar", "arrow.right", ConnectionStepButtonLook::prominent);
    continueConnectionButton_->setAccessibleDescription(
        connectionStepText("Busca el otro equipo en tu red local."));
    markDefaultAction(continueConnectionButton_);
    QObject::connect(continueConnectionButton_, &QPushButton::clicked, this, [this] { model_->continueConnection(); });
    layout->addWidget(continueConnectionButton_, 0, Qt::AlignLeft);
    return beforeRequest_;
}

QWidget* ConnectionStepView::buildHostPanel() {
    hostPanel_ = new QWidget(this);
    hostPanel_->setObjectName("HostPairingPanel");
    auto* layout = connectionStepColumn(hostPanel_, 18);
    layout->addWidget(connectionStepDivider(hostPanel_));
    layout->addWidget(connectionStepHeadline(hostPanel_, "Comparte la invitación con el otro equipo"));
    layout->addWidget(connectionStepExplanation(
        hostPanel_, "La invitación es de un solo uso, vale durante 10 minutos y no contiene la clave duradera de emparejamiento.",
        TextStyle::bodySecondary));
    hostPairingRow_.widget()->setObjectName("HostPairingRow");
    layout->addWidget(hostPairingRow_.widget());
    // Without discovery the other computer can only be told where this one is.
    hostAddressNote_ = plainLabel(hostPanel_, TextStyle::body);
    hostAddressNote_->setObjectName("HostAddressNote");
    hostAddressNote_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(hostAddressNote_);

    hostInvitationActions_ = new QWidget(hostPanel_);
    hostInvitationActions_->setObjectName("HostInvitationActions");
    auto* actions = connectionStepButtonRow(hostInvitationActions_);
    auto* share = connectionStepButton(hostInvitationActions_, "ShareInvitationButton", "Guardar invitación…",
                             "square.and.arrow.up", ConnectionStepButtonLook::prominent);
    auto* copy = connectionStepButton(hostInvitationActions_, "CopyInvitationButton", "Copiar invitación", "doc.on.doc",
                            ConnectionStepButtonLook::bordered);
    QObject::connect(share, &QPushButton::clicked, this, [this] { model_->sharePairingInvitation(); });
    QObject::connect(copy, &QPushButton::clicked, this, [this] { model_->copyPairingInvitation(); });
    actions->addWidget(share);
    actions->addWidget(copy);
    actions->addStretch(1);
    layout->addWidget(hostInvitationActions_);

    createInvitationButton_ =
        connectionStepButton(hostPanel_, "CreateInvitationButton", "Crear invitación", "plus", ConnectionStepButtonLook::prominent);
    QObject::connect(createInvitationButton_, &QPushButton::clicked, this, [this] { model_->continueConnection(); });
    layout->addWidget(createInvitationButton_, 0, Qt::AlignLeft);
    hostFeedbackSlot_ = new QVBoxLayout;
    hostFeedbackSlot_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(hostFeedbackSlot_);
    layout->addWidget(connectionStepExplanation(hostPanel_, connectionStepFileNote, TextStyle::calloutSecondary));

    hostContinueRow_ = new QWidget(hostPanel_);
    hostContinueRow_->setObjectName("HostContinueRow");
    auto* row = connectionStepButtonRow(hostContinueRow_);
    hostContinueButton_ =
        connectionStepButton(hostContinueRow_, "ContinueButton", "Continuar", "arrow.right", ConnectionStepButtonLook::prominent);
    auto* change = connectionStepButton(hostContinueRow_, "ChangePeerButton", "Cambiar el equipo emparejado",
                              "arrow.triangle.2.circlepath", ConnectionStepButtonLook::borderless);
    markDefaultAction(hostContinueButton_);
    QObject::connect(hostContinueButton_, &QPushButton::clicked, this, [this] { model_->goForward(); });
    QObject::connect(change, &QPushButton::clicked, this, [this] { changePeer(); });
    row->addWidget(hostContinueButton_);
    row->addWidget(change);
    row->addStretch(1);
    layout->addWidget(hostContinueRow_);
    return hostPanel_;
}

QWidget* ConnectionStepView::buildSatellitePanel() {
    satellitePanel_ = new QWidget(this);
    satellitePanel_->setObjectName("SatellitePairingPanel");
    auto* layout = connectionStepColumn(satellitePanel_, 22);
    layout->addWidget(connectionStepDivider(satellitePanel_));

    discoveredSection_ = new QWidget(satellitePanel_);
    discoveredSection_->setObjectName("DiscoveredHosts");
    auto* section = connectionStepColumn(discoveredSection_, 12);
    section->addWidget(connectionStepHeadline(discoveredSection_, "Equipos encontrados"));
    peerList_ = new QWidget(discoveredSection_);
    peerList_->setObjectName("DiscoveredPeerList");
    peerListLayout_ = connectionStepColumn(peerList_, 0);
    section->addWidget(peerList_);
    morePeers_ = connectionStepExplanation(discoveredSection_, "", TextStyle::calloutSecondary);
    morePeers_->setObjectName("MorePeers");
    morePeers_->hide();
    section->addWidget(morePeers_);
    noPeers_.widget()->setObjectName("NoPeersNotice");
    noPeers_.update({"No se ha encontrado ningún equipo",
                     "Comprueba que Veltrin esté abierto en el otro equipo. También puedes usar una dirección "
                     "manual.",
                     "laptopcomputer.slash"});
    section->addWidget(noPeers_.widget());
    searchingRow_.widget()->setObjectName("SearchingRow");
    section->addWidget(searchingRow_.widget());
    layout->addWidget(discoveredSection_);
    discoveredDivider_ = connectionStepDivider(satellitePanel_);
    layout->addWidget(discoveredDivider_);

    layout->addWidget(buildInvitationImport(satellitePanel_));
    layout->addWidget(connectionStepDivider(satellitePanel_));
    layout->addWidget(buildManualAddressForm(satellitePanel_));

    satellitePairingRow_.widget()->setObjectName("SatellitePairingRow");
    layout->addWidget(satellitePairingRow_.widget());
    satelliteContinueRow_ = new QWidget(satellitePanel_);
    satelliteContinueRow_->setObjectName("SatelliteContinueRow");
    auto* row = connectionStepButtonRow(satelliteContinueRow_);
    satelliteContinueButton_ =
        connectionStepButton(satelliteContinueRow_, "ContinueButton", "Continuar", "arrow.right", ConnectionStepButtonLook::prominent);
    auto* change = connectionStepButton(satelliteContinueRow_, "ChangePeerButton", "Cambiar el equipo emparejado",
                              "arrow.triangle.2.circlepath", ConnectionStepButtonLook::borderless);
    markDefaultAction(satelliteContinueButton_);
    QObject::connect(satelliteContinueButton_, &QPushButton::clicked, this, [this] { model_->goForward(); });
    QObject::connect(change, &QPushButton::clicked, this, [this] { changePeer(); });
    row->addWidget(satelliteContinueButton_);
    row->addWidget(change);
    row->addStretch(1);
    layout->addWidget(satelliteContinueRow_);
    return satellitePanel_;
}

QWidget* ConnectionStepView::buildInvitationImport(QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName("InvitationImport");
    auto* layout = connectionStepColumn(section, 12);
    layout->addWidget(connectionStepHeadline(section, "Importa la invitación del equipo principal"));
    layout->addWidget(connectionStepExplanation(
        section, "Puedes abrir el archivo de invitación recibido o pegar su representación que empieza por VT2-. La "
                 "invitación vale durante 10 minutos desde que se crea; al importarla, Veltrin borra el archivo.",
        TextStyle::bodySecondary));

    auto* openRow = new QWidget(section);
    auto* open = connectionStepButtonRow(openRow);
    auto* openButton = connectionStepButton(openRow, "OpenInvitationFileButton", "Abrir archivo .vtinvite", "doc",
                                  ConnectionStepButtonLook::bordered);
    QObject::connect(openButton, &QPushButton::clicked, this, [this] { openFileImporter(); });
    open->addWidget(openButton);
    open->addWidget(connectionStepExplanation(openRow, "o", TextStyle::bodySecondary));
    open->addStretch(1);
    layout->addWidget(openRow);

    // The secret: masked, no copy or drag out, never read back by accessibility.
    invitationField_ = new QLineEdit(section);
    invitationField_->setObjectName("InvitationField");
    invitationField_->setEchoMode(QLineEdit::Password);
    invitationField_->setPlaceholderText(connectionStepText("Invitación VT2-"));
    invitationField_->setAccessibleName(connectionStepText("Invitación de emparejamiento"));
    invitationField_->setAccessibleDescription(connectionStepText("Pega el texto completo que empieza por VT2 guión."));
    QObject::connect(invitationField_, &QLineEdit::textChanged, this, [this] { refreshEnabling(); });
    layout->addWidget(invitationField_);

    importButton_ = connectionStepButton(section, "ImportInvitationButton", "Importar invitación", "arrow.down.doc",
                               ConnectionStepButtonLook::prominent);
    QObject::connect(importButton_, &QPushButton::clicked, this, [this] { importInvitation(); });
    layout->addWidget(importButton_, 0, Qt::AlignLeft);
    satelliteFeedbackSlot_ = new QVBoxLayout;
    satelliteFeedbackSlot_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(satelliteFeedbackSlot_);
    layout->addWidget(connectionStepExplanation(section, connectionStepFileNote, TextStyle::calloutSecondary));
    return section;
}

QWidget* ConnectionStepView::buildManualAddressForm(QWidget* parent) {
    auto* form = new QWidget(parent);
    form->setObjectName("ManualAddressForm");
    auto* layout = connectionStepColumn(form, 0);
    manualToggle_ = new QToolButton(form);
    manualToggle_->setObjectName("ManualAddressToggle");
    manualToggle_->setText(connectionStepText("Usar dirección manual"));
    manualToggle_->setAccessibleName(connectionStepText("Usar dirección manual"));
    manualToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    manualToggle_->setAutoRaise(true);
    manualToggle_->setCheckable(true);
    QObject::connect(manualToggle_, &QToolButton::toggled, this, [this](bool on) { setShowsManualAddress(on); });
    layout->addWidget(manualToggle_, 0, Qt::AlignLeft);

    manualContent_ = new QWidget(form);
    manualContent_->setObjectName("ManualAddressContent");
    auto* content = connectionStepColumn(manualContent_, 12);
    content->setContentsMargins(0, 10, 0, 0);
    content->addWidget(connectionStepExplanation(
        manualContent_,
        "Usa esta opción si Veltrin no encuentra el otro equipo. Ambos deben seguir en la misma red local.",
        TextStyle::calloutSecondary));
    manualHostField_ = new QLineEdit(manualContent_);
    manualHostField_->setObjectName("ManualHostField");
    manualHostField_->setPlaceholderText(connectionStepText("Nombre del host o dirección IP"));
    manualHostField_->setAccessibleName(connectionStepText("Nombre o dirección del equipo principal"));
    QObject::connect(manualHostField_, &QLineEdit::textChanged, this, [this] { refreshEnabling(); });
    content->addWidget(manualHostField_);
    manualPortField_ = new QLineEdit(manualContent_);
    manualPortField_->setObjectName("ManualPortField");
    manualPortField_->setPlaceholderText(connectionStepText("Puerto"));
    manualPortField_->setAccessibleName(connectionStepText("Puerto de conexión"));
    manualPortField_->setAccessibleDescription(connectionStepText("Escribe un número entre 1 y 65535."));
    manualPortField_->setMaximumWidth(150);
    content->addWidget(manualPortField_, 0, Qt::AlignLeft);
    connectButton_ = connectionStepButton(manualContent_, "ConnectManualAddressButton", "Conectar con esta dirección",
                                "network", ConnectionStepButtonLook::bordered);
    QObject::connect(connectButton_, &QPushButton::clicked, this, [this] { connectManualAddress(); });
    content->addWidget(connectButton_, 0, Qt::AlignLeft);
    // Said through the window's status line as it changes: the label itself raises no alert.
    manualStatus_ = plainLabel(manualContent_, TextStyle::calloutSecondary);
    manualStatus_->setObjectName("ManualConnectionStatus");
    manualStatus_->hide();
    content->addWidget(manualStatus_);
    layout->addWidget(manualContent_);
    return form;
}

ConnectionStepView::PeerRow ConnectionStepView::makePeerRow() {
    PeerRow row;
    row.divider = connectionStepDivider(peerList_);
    row.button = new QPushButton(peerList_);
    row.button->setObjectName("DiscoveredPeerRow");
    row.button->setFlat(true);
    row.button->setAutoDefault(false);
    row.button->setProperty("accessibilityPeerRow", true);
    row.button->setAccessibleDescription(connectionStepText("Veltrin verificará la identidad al conectarlo."));
    row.button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* content = new QHBoxLayout(row.button);
    content->setContentsMargins(0, 11, 0, 11);
    content->setSpacing(12);
    auto* symbol = new QLabel(row.button);
    setSymbol(symbol, "laptopcomputer", 20);
    content->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    row.name = plainLabel(row.button, TextStyle::medium);
    row.name->setObjectName("PeerName");
    // A name from the network may be of any length: it never widens the step.
    row.name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row.detail = plainLabel(row.button, TextStyle::calloutSecondary);
    row.detail->setObjectName("PeerDetail");
    texts->addWidget(row.name);
    texts->addWidget(row.detail);
    content->addLayout(texts, 1);
    row.selectedLabel = new QWidget(row.button);
    row.selectedLabel->setObjectName("SelectedLabel");
    auto* selected = new QHBoxLayout(row.selectedLabel);
    selected->setContentsMargins(0, 0, 0, 0);
    selected->setSpacing(4);
    auto* check = new QLabel(row.selectedLabel);
    setSymbol(check, "checkmark", 12);
    QLabel* selectedText = plainLabel(row.selectedLabel, TextStyle::calloutSecondary);
    selectedText->setText(connectionStepText("Seleccionado"));
    selectedText->setWordWrap(false);
    QFont medium = selectedText->font();
    medium.setWeight(QFont::Medium);
    selectedText->setFont(medium);
    selected->addWidget(check);
    selected->addWidget(selectedText);
    for (QWidget* part : std::initializer_list<QWidget*>{check, selectedText}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    content->addWidget(row.selectedLabel, 0, Qt::AlignVCenter);
    row.chevron = new QLabel(row.button);
    row.chevron->setObjectName("Chevron");
    setSymbol(row.chevron, "chevron.right", 12);
    content->addWidget(row.chevron, 0, Qt::AlignVCenter);
    for (QWidget* part : std::initializer_list<QWidget*>{symbol, row.name, row.detail, row.selectedLabel, row.chevron}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Each row stands for its position in the list: the click reads the peer shown there now.
    const std::size_t position = peerRows_.size();
    QObject::connect(row.button, &QPushButton::clicked, this, [this, position] {
        if (position < shownPeers_.size()) model_->selectDiscoveredPeer(shownPeers_[position]);
    });
    peerListLayout_->addWidget(row.divider);
    peerListLayout_->addWidget(row.button);
    return row;
}

void ConnectionStepView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void ConnectionStepView::refresh() {
    refreshPending_ = false;
    ++refreshCount_;
    applyDraftChanges();
    refreshNetworkPanel();
    refreshRoleSlot();
    refreshNotices();
    refreshEnabling();
}

void ConnectionStepView::applyDraftChanges() {
    const ConnectionDraftWatch now = ConnectionDraftWatch::of(model_->draft());
    const ConnectionDraftWatch::Effects effects = ConnectionDraftWatch::changes(watched_, now);
    watched_ = now;
    if (effects.clearsInvitation) clearInvitation();
    if (effects.synchronizesManualRoute) synchronizeManualRoute();
}

void ConnectionStepView::refreshNetworkPanel() {
    const LocalNetworkPresentation p = LocalNetworkPresentation::of(model_->snapshot());
    accessRow_.update(p.access);
    discoveryRow_.update(p.discovery);
    connectionRow_.update(p.connection);
    connectionStepSetShown(permissionBlock_, p.showsPermissionBlock);
    if (p.noRouteNotice) noRouteNotice_.update(*p.noRouteNotice);
    connectionStepSetShown(noRouteNotice_.widget(), p.noRouteNotice.has_value());
    connectionStepSetShown(retryButton_, p.needsRetry);
}

void ConnectionStepView::refreshRoleSlot() {
    const ConnectionRoleSlot slot = ConnectionStepPresentation::roleSlot(model_->snapshot(), model_->draft());
    connectionStepSetShown(beforeRequest_, slot == ConnectionRoleSlot::beforeRequest);
    connectionStepSetShown(hostPanel_, slot == ConnectionRoleSlot::hostPairing);
    connectionStepSetShown(satellitePanel_, slot == ConnectionRoleSlot::satellitePairing);
    connectionStepSetShown(missingRole_.widget(), slot == ConnectionRoleSlot::missingRole);

    QVBoxLayout* slotLayout = slot == ConnectionRoleSlot::hostPairing        ? hostFeedbackSlot_
                              : slot == ConnectionRoleSlot::satellitePairing ? satelliteFeedbackSlot_
                                                                             : otherFeedbackSlot_;
    if (slotLayout != feedbackSlot_) {
        feedbackSlot_->removeWidget(pairingFeedback_);
        slotLayout->addWidget(pairingFeedback_);
        feedbackSlot_ = slotLayout;
    }

    const auto& draft = model_->draft();
    const std::optional<DraftPairing> pairing = draft ? draft->pairing : std::nullopt;
    const PairingStatePresentation state = PairingStatePresentation::of(pairing);
    if (slot == ConnectionRoleSlot::hostPairing) {
        hostPairingRow_.update(state.row());
        connectionStepSetShown(hostInvitationActions_, state.hostInvitationAvailable);
        connectionStepSetShown(createInvitationButton_, !state.hostInvitationAvailable && !pairing);
        connectionStepSetShown(hostContinueRow_, state.isAuthenticated);
        const std::optional<std::string> address =
            state.isAuthenticated || !draft
                ? std::nullopt
                : ConnectionStepPresentation::hostAddressText(model_->reachableAddresses(), draft->port);
        if (address) setTextIfChanged(hostAddressNote_, *address);
        connectionStepSetShown(hostAddressNote_, address.has_value());
    }
    if (slot == ConnectionRoleSlot::satellitePairing) {
        const LocalNetworkStatus network = LocalNetworkPresentation::status(model_->snapshot());
        const bool failed = network.discovery.kind() == NetworkDiscoveryStatus::Case::failed;
        connectionStepSetShown(discoveredSection_, !failed);
        connectionStepSetShown(discoveredDivider_, !failed);
        const auto kind = network.discovery.kind();
        connectionStepSetShown(peerList_, kind == NetworkDiscoveryStatus::Case::found);
        connectionStepSetShown(noPeers_.widget(), kind == NetworkDiscoveryStatus::Case::noPeers);
        connectionStepSetShown(searchingRow_.widget(), kind == NetworkDiscoveryStatus::Case::searching);
        if (kind == NetworkDiscoveryStatus::Case::searching) {
            searchingRow_.update({"Red local", network.accessRequested ? "Buscando" : "Sin iniciar",
                                  "Los equipos disponibles aparecerán aquí.", "antenna.radiowaves.left.and.right",
                                  network.accessRequested});
        }
        refreshDiscoveredPeers(model_->isBusy());
        if (pairing) satellitePairingRow_.update(PairingStatePresentation::ofSatellite(pairing).row());
        connectionStepSetShown(satellitePairingRow_.widget(), pairing.has_value());
        connectionStepSetShown(satelliteContinueRow_, state.isAuthenticated);
    }
}

void ConnectionStepView::refreshDiscoveredPeers(bool busy) {
    const LocalNetworkStatus network = LocalNetworkPresentation::status(model_->snapshot());
    if (const auto* found = std::get_if<NetworkDiscoveryStatus::Found>(&network.discovery.value)) {
        const std::size_t rows = std::min(found->peers.size(), ConnectionStepPresentation::shownPeerRows);
        shownPeers_.assign(found->peers.begin(), found->peers.begin() + static_cast<std::ptrdiff_t>(rows));
    } else {
        shownPeers_.clear();
    }
    const auto* found = std::get_if<NetworkDiscoveryStatus::Found>(&network.discovery.value);
    const std::optional<std::string> more = ConnectionStepPresentation::morePeersText(found ? found->peers.size() : 0);
    if (more) setTextIfChanged(morePeers_, *more);
    connectionStepSetShown(morePeers_, more.has_value());
    while (peerRows_.size() < shownPeers_.size()) peerRows_.push_back(makePeerRow());
    while (peerRows_.size() > shownPeers_.size()) {
        PeerRow row = peerRows_.back();
        peerRows_.pop_back();
        delete row.divider;
        delete row.button;
    }
    const auto& route = model_->snapshot() ? model_->snapshot()->selectedDnsSdRoute : std::nullopt;
    for (std::size_t i = 0; i < shownPeers_.size(); ++i) {
        const DiscoveredPeer& peer = shownPeers_[i];
        PeerRow& row = peerRows_[i];
        const bool selected = DnsSdRoutePresentation::isSelected(peer, route);
        connectionStepSetShown(row.divider, i >= 1);
        setTextIfChanged(row.name, peer.displayName);
        setTextIfChanged(row.detail, DnsSdRoutePresentation::detail(peer, route, model_->draft()));
        connectionStepSetShown(row.selectedLabel, selected);
        connectionStepSetShown(row.chevron, !selected);
        setAccessibleNameIfChanged(row.button, "Seleccionar " + peer.displayName);
        const QString value = connectionStepText(selected ? "Seleccionado" : "No seleccionado");
        if (row.button->property("accessibilityValue").toString() != value) {
            row.button->setProperty("accessibilityValue", value);
            row.button->setProperty("accessibilitySelected", selected);
            QAccessibleValueChangeEvent valueChange(row.button, value);
            QAccessible::updateAccessibility(&valueChange);
            QAccessible::State changed;
            changed.checked = true;
            changed.selected = true;
            QAccessibleStateChangeEvent stateChange(row.button, changed);
            QAccessible::updateAccessibility(&stateChange);
        }
        connectionStepSetEnabled(row.button, !busy);
    }
}

void ConnectionStepView::refreshNotices() {
    bool appeared = false;
    const auto show = [&appeared](QWidget* notice, bool shown) {
        appeared = appeared || (shown && notice->isHidden());
        connectionStepSetShown(notice, shown);
    };
    const auto& manualStatus = model_->manualConnectionStatus();
    const QString manualText = manualStatus ? QString::fromStdString(*manualStatus) : QString();
    if (manualStatus_->text() != manualText) {
        manualStatus_->setText(manualText);
        connectionStepSetShown(manualStatus_, manualStatus.has_value());
        // The form stays in view while its connection is tried, whatever took the focus.
        if (manualStatus) {
            QTimer::singleShot(0, this, [status = QPointer<QWidget>(manualStatus_)] {
                if (status) revealInScrollArea(status);
            });
        }
    }
    if (localFileError_) localFileNotice_.update({*localFileError_, "No se pudo abrir la invitación"});
    show(localFileNotice_.widget(), localFileError_.has_value());
    const auto& documentError = model_->pairingDocumentError();
    if (documentError) documentNotice_.update({*documentError, "No se pudo importar el archivo"});
    show(documentNotice_.widget(), documentError.has_value());
    const auto& actionError = model_->pairingActionError();
    if (actionError) actionNotice_.update({*actionError, "No se pudo completar el emparejamiento"});
    show(actionNotice_.widget(), actionError.has_value());
    const auto& confirmation = model_->pairingActionConfirmation();
    if (confirmation) confirmationRow_.update({"Invitación", "Acción completada", *confirmation, "checkmark", false});
    show(confirmationRow_.widget(), confirmation.has_value());
    connectionStepSetShown(pairingFeedback_, localFileError_ || documentError || actionError || confirmation);
    // A new notice is brought into view once laid out.
    if (appeared) {
        QTimer::singleShot(0, this, [feedback = QPointer<QWidget>(pairingFeedback_)] {
            if (feedback) revealInScrollArea(feedback);
        });
    }
}

void ConnectionStepView::refreshEnabling() {
    const bool busy = model_->isBusy();
    connectionStepSetEnabled(retryButton_, !busy);
    connectionStepSetEnabled(continueConnectionButton_, !busy);
    connectionStepSetEnabled(hostInvitationActions_, !busy);
    connectionStepSetEnabled(createInvitationButton_, !busy);
    connectionStepSetEnabled(importButton_, ConnectionStepPresentation::canImportInvitation(
                                           invitationField_->text().toStdString(), busy));
    connectionStepSetEnabled(connectButton_, ConnectionStepPresentation::canConnectManualAddress(
                                            manualHostField_->text().toStdString(), busy));
    for (const PeerRow& row : peerRows_) connectionStepSetEnabled(row.button, !busy);
}

void ConnectionStepView::clearInvitation() {
    // setText empties the undo history too, so the secret cannot come back.
    if (!invitationField_->text().isEmpty() || invitationField_->isUndoAvailable()) invitationField_->setText(QString());
}

void ConnectionStepView::synchronizeManualRoute() {
    const ManualRouteFields fields = ManualRouteFields::of(model_->draft());
    const QString host = QString::fromStdString(fields.host);
    const QString port = QString::fromStdString(fields.port);
    if (manualHostField_->text() != host) manualHostField_->setText(host);
    if (manualPortField_->text() != port) manualPortField_->setText(port);
    setShowsManualAddress(fields.showsForm);
    refreshEnabling();
}

void ConnectionStepView::setShowsManualAddress(bool shows) {
    showsManualAddress_ = shows;
    if (manualToggle_->isChecked() != shows) manualToggle_->setChecked(shows);
    manualToggle_->setArrowType(shows ? Qt::DownArrow : Qt::RightArrow);
    manualContent_->setVisible(shows);
}

void ConnectionStepView::openFileImporter() {
    localFileError_.reset();
    clearInvitation();
    refreshNotices();
    if (fileImporter_ == nullptr) {
        fileImporter_ = new QFileDialog(this);
        fileImporter_->setObjectName("PairingDocumentImporter");
        fileImporter_->setFileMode(QFileDialog::ExistingFile);
        fileImporter_->setAcceptMode(QFileDialog::AcceptOpen);
        fileImporter_->setDirectory(QDir::homePath());
        // Qt's own dialog: its completer pop-up can outlive an accepted name and take the next click.
        if (auto* name = fileImporter_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setCompleter(nullptr);
        const QMimeDatabase mimeTypes;
        if (mimeTypes.mimeTypeForName(connectionStepText(connectionStepDocumentMimeType)).isValid()) {
            fileImporter_->setMimeTypeFilters({connectionStepText(connectionStepDocumentMimeType)});
        } else {
            fileImporter_->setNameFilter(connectionStepText("Invitación de Veltrin (*.vtinvite)"));
        }
        QObject::connect(fileImporter_, &QFileDialog::accepted, this, [this] {
            std::vector<PairingDocumentURL> locations;
            for (const QUrl& url : fileImporter_->selectedUrls()) {
                if (url.isLocalFile()) locations.push_back(PairingDocumentURL::file(url.toLocalFile().toStdString()));
            }
            receiveImportedFile(std::move(locations));
        });
        QObject::connect(fileImporter_, &QFileDialog::finished, this, [this](int) { showsFileImporter_ = false; });
    }
    showsFileImporter_ = true;
    fileImporter_->open();
}

void ConnectionStepView::receiveImportedFile(const PairingDocumentPickerResult& result) {
    const ImportedFileOutcome outcome = ImportedFileOutcome::of(result);
    localFileError_ = outcome.localFileError;
    refreshNotices();
    if (!outcome.document) return;
    // Security-scoped access does not exist here: nothing to start or stop around the import.
    spawnOnMainExecutor(mainExecutor_, connection_step_task::openPickedPairingDocument(model_, *outcome.document));
}

void ConnectionStepView::importInvitation() {
    const std::string text = invitationField_->text().toStdString();
    clearInvitation();
    model_->pastePairingInvitation(text);
}

void ConnectionStepView::connectManualAddress() {
    model_->useManualAddress(manualHostField_->text().toStdString(), manualPortField_->text().toStdString());
}

void ConnectionStepView::changePeer() {
    clearInvitation();
    model_->changePeer();
}

void ConnectionStepView::hideEvent(QHideEvent* event) {
    // Leaving the step (not a minimised window) forgets a typed invitation.
    if (!event->spontaneous()) clearInvitation();
    QWidget::hideEvent(event);
}

}  // namespace veltrin
