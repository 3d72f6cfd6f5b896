// GCC misreads Asio's coroutine frame allocator when a coroutine is inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "VeltrinRovoriApp/Views/Onboarding/ConnectionStepView.hpp"
#include "VeltrinRovoriApp/Views/Shared/KeyboardActionRoute.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

#include "../../Support/AppModelTestAccess.hpp"
#include "../../Support/ViewApplication.hpp"
#include "ConnectionStepFixtures.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"

namespace veltrin {
namespace {

using namespace test_support;

struct ConnectionStepRig {
    QApplication* application = viewApplication();
    ManualRuntimeScheduler main;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ConnectionStepView* view = nullptr;
    // This computer's addresses as the system lists them now.
    std::shared_ptr<std::vector<std::string>> addresses = std::make_shared<std::vector<std::string>>();

    explicit ConnectionStepRig(std::optional<OnboardingDraft> draft = std::nullopt,
                               std::optional<RuntimeSnapshot> snapshot = std::nullopt) {
        AppModel::Collaborators c;
        c.mainExecutor = &main;
        c.reachableAddresses = [listed = addresses] { return *listed; };
        model = AppModel::make(std::move(c));
        if (draft || snapshot) publish(snapshot.value_or(networkSnapshot(false)), draft, false);
        view = new ConnectionStepView(model, main, window.get());
        window->resize(760, 900);
        window->show();
        processPostedEvents();
    }
    ~ConnectionStepRig() { window.reset(); }

    // Publishes the snapshot with the draft as the runtime's onboarding draft, then lets the
    // view refresh.
    void publish(RuntimeSnapshot s, std::optional<OnboardingDraft> draft, bool settle = true) {
        s.onboardingDraft = draft;
        model->apply(s, RuntimeMode::onboarding(draft.value_or(OnboardingDraft::fresh())));
        if (settle) processPostedEvents();
    }
    void setBusy(bool busy) {
        AppModelTestAccess::setBusy(*model, busy);
        // A published snapshot makes the view read the flag again.
        publish(*model->snapshot(), model->draft());
    }

    template <typename W = QWidget>
    W* find(const char* name, QWidget* in = nullptr) const {
        W* found = (in ? in : static_cast<QWidget*>(view))->findChild<W*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    bool shows(const char* name, QWidget* in = nullptr) const {
        QWidget* w = find(name, in);
        return w != nullptr && w->isVisibleTo(view);
    }
    QWidget* hostPanel() const { return find("HostPairingPanel"); }
    QWidget* satellitePanel() const { return find("SatellitePairingPanel"); }
    std::vector<QPushButton*> peerRows() const {
        std::vector<QPushButton*> rows;
        for (auto* b : find("DiscoveredPeerList")->findChildren<QPushButton*>("DiscoveredPeerRow")) rows.push_back(b);
        return rows;
    }
};

// Types the text into the widget as key presses.
void typeInto(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

std::string accessibleText(QWidget* widget, QAccessible::Text t) {
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(widget);
    return element ? element->text(t).toStdString() : std::string("<none>");
}

TEST(ConnectionStepView, BeforeTheRequestShowsTheInitialStatusAndContinue) {
    ConnectionStepRig rig;
    EXPECT_EQ(accessibleText(rig.find("AccessRow"), QAccessible::Name), "Acceso a la red local: No requerido");
    EXPECT_EQ(accessibleText(rig.find("DiscoveryRow"), QAccessible::Name), "Equipos encontrados: Sin iniciar");
    EXPECT_EQ(accessibleText(rig.find("ConnectionRow"), QAccessible::Name), "Conexión entre equipos: No probada");
    EXPECT_TRUE(rig.shows("BeforeRequestPanel"));
    EXPECT_FALSE(rig.shows("RetryCheckButton"));
    EXPECT_FALSE(rig.shows("PermissionBlock"));
    EXPECT_FALSE(rig.shows("HostPairingPanel"));
    EXPECT_FALSE(rig.shows("MissingRoleNotice"));
    auto* proceed = rig.find<QPushButton>("ContinueConnectionButton");
    EXPECT_TRUE(proceed->isEnabled());
    EXPECT_EQ(proceed->accessibleDescription().toStdString(),
              "Busca el otro equipo en tu red local.");

    // A denied policy with a listener failure: block, notice and retry, both buttons off while busy.
    RuntimeSnapshot s = networkSnapshot(false);
    s.network.privacy = NetworkPrivacyStatus::policyDenied;
    s.network.connectivity = NetworkConnectivityStatus::noRoute;
    rig.publish(s, draftWithRole(std::nullopt));
    EXPECT_TRUE(rig.shows("PermissionBlock"));
    EXPECT_EQ(rig.find("PermissionBlock")->findChild<QLabel*>()->text().toStdString(),
              "Comprueba que el servicio Avahi esté en marcha y que el cortafuegos permita a Veltrin usar la red "
              "local.");
    EXPECT_TRUE(rig.shows("NoRouteNotice"));
    EXPECT_TRUE(rig.shows("RetryCheckButton"));
    rig.setBusy(true);
    EXPECT_FALSE(rig.find("RetryCheckButton")->isEnabled());
    EXPECT_FALSE(proceed->isEnabled());
}

TEST(ConnectionStepView, RoleSlotFollowsTheRequestAndTheRole) {
    ConnectionStepRig rig(std::nullopt, networkSnapshot(true));
    EXPECT_TRUE(rig.shows("MissingRoleNotice"));
    EXPECT_FALSE(rig.shows("BeforeRequestPanel"));

    OnboardingDraft host = draftWithRole(RuntimeRole::host);
    rig.publish(networkSnapshot(true), host);
    EXPECT_TRUE(rig.shows("HostPairingPanel"));
    EXPECT_FALSE(rig.shows("MissingRoleNotice"));
    EXPECT_TRUE(rig.shows("CreateInvitationButton"));
    EXPECT_FALSE(rig.shows("HostInvitationActions"));
    EXPECT_FALSE(rig.shows("HostContinueRow"));
    EXPECT_EQ(accessibleText(rig.find("HostPairingRow"), QAccessible::Name), "Emparejamiento: Sin emparejar");

    host.pairing = invitationPairing();
    rig.publish(networkSnapshot(true), host);
    EXPECT_FALSE(rig.shows("CreateInvitationButton"));
    EXPECT_TRUE(rig.shows("HostInvitationActions"));
    EXPECT_EQ(rig.find<QPushButton>("ShareInvitationButton")->text().toStdString(), "Guardar invitación…");
    rig.setBusy(true);
    EXPECT_FALSE(rig.find("ShareInvitationButton")->isEnabled());
    EXPECT_FALSE(rig.find("CopyInvitationButton")->isEnabled());
    rig.setBusy(false);

    host.pairing = candidatePairing(std::nullopt);
    rig.publish(networkSnapshot(true), host);
    EXPECT_FALSE(rig.shows("CreateInvitationButton"));
    EXPECT_FALSE(rig.shows("HostInvitationActions"));
    EXPECT_FALSE(rig.shows("HostContinueRow"));

    host.pairing = candidatePairing(1000);
    rig.publish(networkSnapshot(true), host);
    ASSERT_TRUE(rig.shows("HostContinueRow"));
    rig.setBusy(true);
    EXPECT_TRUE(rig.find("ContinueButton", rig.hostPanel())->isEnabled());
    EXPECT_TRUE(rig.find("ChangePeerButton", rig.hostPanel())->isEnabled());

    rig.publish(networkSnapshot(false), host);
    EXPECT_TRUE(rig.shows("BeforeRequestPanel"));
    EXPECT_FALSE(rig.shows("HostPairingPanel"));
}

TEST(ConnectionStepView, TheHostTellsWhereToReachItUntilThePairingIsConfirmed) {
    ConnectionStepRig rig;
    *rig.addresses = {"192.168.1.20"};
    OnboardingDraft host = draftWithRole(RuntimeRole::host);
    host.port = 50000;
    rig.publish(networkSnapshot(true), host);
    ASSERT_TRUE(rig.shows("HostAddressNote"));
    EXPECT_EQ(rig.find<QLabel>("HostAddressNote")->text().toStdString(),
              "Si el otro equipo no encuentra este, abre en él «Usar dirección manual» y escribe la dirección "
              "192.168.1.20 y el puerto 50000.");

    // Read again with each refresh: a new address shows without leaving the step.
    *rig.addresses = {"10.0.0.5"};
    host.pairing = invitationPairing();
    rig.publish(networkSnapshot(true), host);
    EXPECT_TRUE(rig.shows("HostAddressNote"));
    EXPECT_NE(rig.find<QLabel>("HostAddressNote")->text().indexOf("10.0.0.5"), -1);

    for (const auto& pairing : {candidatePairing(1000), reusedPairing()}) {
        host.pairing = pairing;
        rig.publish(networkSnapshot(true), host);
        EXPECT_FALSE(rig.shows("HostAddressNote"));  // confirmed: nothing left to type
    }
    host.pairing = invitationPairing();
    rig.addresses->clear();
    rig.publish(networkSnapshot(true), host);
    EXPECT_FALSE(rig.shows("HostAddressNote"));  // no network address to give
}

TEST(ConnectionStepView, ManyFoundComputersMakeAtMostEightRowsAndOneLineForTheRest) {
    std::vector<DiscoveredPeer> many;
    for (int i = 0; i < 10000; ++i) many.push_back(discoveredPeer("Equipo " + std::to_string(i), i % 250 + 1));
    ConnectionStepRig rig(draftWithRole(RuntimeRole::satellite), networkSnapshot(true, NetworkDiscoveryStatus::found(many)));
    EXPECT_EQ(rig.peerRows().size(), 8u);
    auto* more = rig.find<QLabel>("MorePeers");
    EXPECT_TRUE(more->isVisibleTo(rig.view));
    EXPECT_EQ(more->text().toStdString(), "Y 9992 equipos más");

    // Fewer than the rows: no line.
    rig.publish(networkSnapshot(true, NetworkDiscoveryStatus::found({many[0], many[1]})),
                draftWithRole(RuntimeRole::satellite));
    EXPECT_EQ(rig.peerRows().size(), 2u);
    EXPECT_FALSE(more->isVisibleTo(rig.view));
}

TEST(ConnectionStepView, DiscoveredRowsAreUpdatedInPlaceBySelectionOfEndpoint) {
    const DiscoveredPeer a = discoveredPeer("Estudio", 2);
    const DiscoveredPeer twin = discoveredPeer("Estudio", 3);
    const DiscoveredPeer c = discoveredPeer("Salón", 4);
    OnboardingDraft satellite = draftWithRole(RuntimeRole::satellite);
    RuntimeSnapshot s = networkSnapshot(true, NetworkDiscoveryStatus::found({a, twin, c}));
    s.selectedDnsSdRoute = routeTo(twin);
    ConnectionStepRig rig(satellite, s);
    ASSERT_TRUE(rig.shows("SatellitePairingPanel"));
    auto rows = rig.peerRows();
    ASSERT_EQ(rows.size(), 3u);
    const auto dividers = rig.find("DiscoveredPeerList")->findChildren<QWidget*>("Divider");
    ASSERT_EQ(dividers.size(), 3u);
    EXPECT_EQ(std::count_if(dividers.begin(), dividers.end(), [&](QWidget* d) { return d->isVisibleTo(rig.view); }), 2);
    EXPECT_FALSE(dividers[0]->isVisibleTo(rig.view));

    EXPECT_EQ(accessibleText(rows[0], QAccessible::Name), "Seleccionar Estudio");
    EXPECT_EQ(accessibleText(rows[0], QAccessible::Value), "No seleccionado");
    EXPECT_EQ(accessibleText(rows[1], QAccessible::Value), "Seleccionado");
    EXPECT_EQ(accessibleText(rows[1], QAccessible::Description), "Veltrin verificará la identidad al conectarlo.");
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(rows[1])->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(rows[0])->state().checked);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(rows[1])->childCount(), 0);
    EXPECT_TRUE(rig.shows("SelectedLabel", rows[1]));
    EXPECT_FALSE(rig.shows("SelectedLabel", rows[0]));
    EXPECT_EQ(rig.find<QLabel>("PeerDetail", rows[1])->text().toStdString(),
              "Equipo seleccionado. Importa también la invitación para conectarlo.");

    // While busy the rows are off; the pairing's continue row stays on.
    satellite.pairing = reusedPairing();
    rig.publish(s, satellite);
    rig.setBusy(true);
    for (auto* row : rig.peerRows()) EXPECT_FALSE(row->isEnabled());
    EXPECT_TRUE(rig.find("ContinueButton", rig.satellitePanel())->isEnabled());
    EXPECT_TRUE(rig.find("ChangePeerButton", rig.satellitePanel())->isEnabled());
    rig.setBusy(false);

    // A reordered, shorter list reuses the first rows by position.
    s.network.discovery = NetworkDiscoveryStatus::found({c, a});
    rig.publish(s, satellite);
    auto after = rig.peerRows();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], rows[0]);
    EXPECT_EQ(after[1], rows[1]);
    EXPECT_EQ(accessibleText(after[0], QAccessible::Name), "Seleccionar Salón");
    EXPECT_EQ(accessibleText(after[1], QAccessible::Value), "No seleccionado");

    // A failed discovery hides the section; the import comes next.
    s.network.discovery = NetworkDiscoveryStatus::failed("bus");
    rig.publish(s, satellite);
    EXPECT_FALSE(rig.shows("DiscoveredHosts"));
    EXPECT_TRUE(rig.shows("InvitationImport"));
    s.network.discovery = NetworkDiscoveryStatus::noPeers();
    rig.publish(s, satellite);
    EXPECT_TRUE(rig.shows("NoPeersNotice"));
    EXPECT_TRUE(rig.peerRows().empty());
}

TEST(ConnectionStepView, PeerNamesFromTheNetworkShowAsPlainTextAndNeverWidenTheStep) {
    const std::string names[] = {"<b>Estudio</b> & <i>x</i>", "&Salón", "\u202Eoidutse", "", std::string(10000, 'M')};
    std::vector<DiscoveredPeer> peers;
    for (int i = 0; i < 5; ++i) peers.push_back(discoveredPeer(names[i], 10 + i));
    ConnectionStepRig rig(draftWithRole(RuntimeRole::satellite),
                          networkSnapshot(true, NetworkDiscoveryStatus::found(peers)));
    auto rows = rig.peerRows();
    ASSERT_EQ(rows.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        auto* name = rig.find<QLabel>("PeerName", rows[i]);
        EXPECT_EQ(name->textFormat(), Qt::PlainText);
        EXPECT_EQ(name->text().toStdString(), names[i]);
        EXPECT_EQ(accessibleText(rows[i], QAccessible::Name), "Seleccionar " + names[i]);
    }
    EXPECT_LT(rig.view->minimumSizeHint().width(), 1200);
}

TEST(ConnectionStepView, TheInvitationIsMaskedEmptiedBeforeImportAndNotUndone) {
    ConnectionStepRig rig(draftWithRole(RuntimeRole::satellite), networkSnapshot(true));
    auto* field = rig.find<QLineEdit>("InvitationField");
    auto* import = rig.find<QPushButton>("ImportInvitationButton");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(import->isEnabled());

    QGuiApplication::clipboard()->setText("antes");
    field->setFocus();
    typeInto(field, "  VT2-secreto");
    EXPECT_EQ(rig.view->invitationText().toStdString(), "  VT2-secreto");
    EXPECT_TRUE(import->isEnabled());
    field->selectAll();
    field->copy();
    field->cut();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "antes");
    EXPECT_EQ(accessibleText(field, QAccessible::Value).find("secreto"), std::string::npos);

    import->click();
    EXPECT_TRUE(field->text().isEmpty());
    field->undo();
    EXPECT_TRUE(field->text().isEmpty());

    typeInto(field, "   ");
    EXPECT_TRUE(import->isEnabled());
    rig.setBusy(true);
    EXPECT_FALSE(import->isEnabled());
}

TEST(ConnectionStepView, ConnectNeedsAHostBeyondSpacesAndTabs) {
    ConnectionStepRig rig(draftWithRole(RuntimeRole::satellite), networkSnapshot(true));
    auto* host = rig.find<QLineEdit>("ManualHostField");
    auto* connect = rig.find<QPushButton>("ConnectManualAddressButton");
    EXPECT_FALSE(rig.view->showsManualAddress());
    EXPECT_EQ(rig.view->manualPort().toStdString(), "48620");
    host->setText(" \t ");
    EXPECT_FALSE(connect->isEnabled());
    host->setText("\n");
    EXPECT_TRUE(connect->isEnabled());
    host->setText("<b>10.0.0.5</b>");
    EXPECT_TRUE(connect->isEnabled());
    rig.setBusy(true);
    EXPECT_FALSE(connect->isEnabled());
}

TEST(ConnectionStepView, DraftChangesRefillOnlyWhatTheirFieldWatches) {
    OnboardingDraft draft = draftWithRole(RuntimeRole::satellite);
    draft.manualHost = "10.0.0.5";
    draft.port = 50000;
    ConnectionStepRig rig(draft, networkSnapshot(true));
    auto* invitation = rig.find<QLineEdit>("InvitationField");
    auto* host = rig.find<QLineEdit>("ManualHostField");
    auto* port = rig.find<QLineEdit>("ManualPortField");
    EXPECT_TRUE(rig.view->showsManualAddress());
    EXPECT_TRUE(rig.shows("ManualAddressContent"));
    EXPECT_EQ(host->text().toStdString(), "10.0.0.5");
    EXPECT_EQ(port->text().toStdString(), "50000");

    // Typing in both fields under 30 identical drafts a second loses nothing.
    invitation->setFocus();
    for (int i = 0; i < 30; ++i) {
        typeInto(invitation, "a");
        rig.publish(networkSnapshot(true), draft);
    }
    host->setFocus();
    for (int i = 0; i < 30; ++i) {
        typeInto(host, "b");
        host->setSelection(2, 3);
        rig.publish(networkSnapshot(true), draft);
        ASSERT_EQ(host->selectionStart(), 2);
        ASSERT_EQ(host->selectedText().size(), 3);
        host->deselect();
        host->end(false);
    }
    EXPECT_EQ(invitation->text(), QString(30, 'a'));
    EXPECT_EQ(host->text(), "10.0.0.5" + QString(30, 'b'));
    EXPECT_EQ(rig.window->focusWidget(), host);

    // The pairing clears the invitation and leaves the address alone.
    draft.pairing = invitationPairing();
    rig.publish(networkSnapshot(true), draft);
    EXPECT_TRUE(invitation->text().isEmpty());
    EXPECT_EQ(host->text(), "10.0.0.5" + QString(30, 'b'));

    // The port refills the address and leaves the invitation alone.
    typeInto(invitation, "VT2-x");
    draft.port = 50001;
    rig.publish(networkSnapshot(true), draft);
    EXPECT_EQ(host->text().toStdString(), "10.0.0.5");
    EXPECT_EQ(port->text().toStdString(), "50001");
    EXPECT_EQ(invitation->text().toStdString(), "VT2-x");

    // A new draft does both: the form closes with the default port.
    rig.publish(networkSnapshot(true), draftWithRole(RuntimeRole::satellite));
    EXPECT_TRUE(invitation->text().isEmpty());
    EXPECT_TRUE(host->text().isEmpty());
    EXPECT_EQ(port->text().toStdString(), "48620");
    EXPECT_FALSE(rig.view->showsManualAddress());
    EXPECT_FALSE(rig.shows("ManualAddressContent"));

    // Leaving the step forgets a typed invitation.
    typeInto(invitation, "VT2-y");
    rig.view->hide();
    EXPECT_TRUE(invitation->text().isEmpty());
}

TEST(ConnectionStepView, PickerResultsShowTheirFailureAndTheOpenButtonClearsIt) {
    ConnectionStepRig rig(draftWithRole(RuntimeRole::satellite), networkSnapshot(true));
    rig.view->receiveImportedFile(std::unexpected(std::string("El archivo no se puede leer.")));
    ASSERT_TRUE(rig.shows("LocalFileNotice"));
    EXPECT_EQ(accessibleText(rig.find("LocalFileNotice"), QAccessible::Name),
              "Error. No se pudo abrir la invitación. El archivo no se puede leer.");
    rig.view->receiveImportedFile(std::vector<PairingDocumentURL>{});
    EXPECT_EQ(rig.view->localFileError(), "No se seleccionó ningún archivo.");

    typeInto(rig.find<QLineEdit>("InvitationField"), "VT2-medio");
    rig.find<QPushButton>("OpenInvitationFileButton")->click();
    EXPECT_FALSE(rig.view->localFileError());
    EXPECT_FALSE(rig.shows("LocalFileNotice"));
    EXPECT_TRUE(rig.view->invitationText().isEmpty());
    EXPECT_TRUE(rig.view->showsFileImporter());
    ASSERT_NE(rig.view->fileImporter(), nullptr);
    EXPECT_EQ(rig.view->fileImporter()->fileMode(), QFileDialog::ExistingFile);
    rig.view->fileImporter()->reject();
    EXPECT_FALSE(rig.view->showsFileImporter());
    EXPECT_FALSE(rig.view->localFileError());

    rig.view->receiveImportedFile(std::unexpected(std::string("x")));
    rig.view->receiveImportedFile(std::vector<PairingDocumentURL>{PairingDocumentURL::file("/tmp/a.vtinvite"),
                                                                  PairingDocumentURL::file("/tmp/b.vtinvite")});
    EXPECT_FALSE(rig.view->localFileError());
    for (int i = 0; i < 20; ++i) rig.main.runDue();
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

using namespace test_support;

// The runtime's onboarding and invitation actions, each call recorded with its arguments.
struct RecordingConnectionRuntime final : OnboardingRuntimeActing, PairingInvitationActing {
    using Result = std::expected<void, AppError>;
    using DraftResult = OnboardingRuntimeActing::DraftResult;

    std::vector<std::string> calls;
    std::vector<ServiceEndpoint> selectedEndpoints;
    std::vector<std::pair<std::string, std::uint16_t>> manualAddresses;
    std::vector<std::string> importedTexts;

    asio::awaitable<DraftResult> setRole(RuntimeRole, OnboardingDraft expected) override {
        co_return recorded("setRole", expected);
    }
    asio::awaitable<DraftResult> changePeer(OnboardingDraft expected) override {
        co_return recorded("changePeer", expected);
    }
    asio::awaitable<void> continueLocalNetworkSetup() override {
        calls.emplace_back("continueLocalNetworkSetup");
        co_return;
    }
    asio::awaitable<DraftResult> ensureHostInvitation(OnboardingDraft expected) override {
        co_return recorded("ensureHostInvitation", expected);
    }
    asio::awaitable<DraftResult> selectDiscoveredEndpoint(ServiceEndpoint endpoint, std::string,
                                                          OnboardingDraft expected) override {
        selectedEndpoints.push_back(endpoint);
        co_return recorded("selectDiscoveredEndpoint", expected);
    }
    asio::awaitable<DraftResult> useManualAddress(std::string host, std::uint16_t port,
                                                  OnboardingDraft expected) override {
        manualAddresses.emplace_back(host, port);
        co_return recorded("useManualAddress", expected);
    }
    asio::awaitable<DraftResult> selectCamera(std::string, OnboardingDraft expected) override {
        co_return recorded("selectCamera", expected);
    }
    asio::awaitable<std::expected<std::vector<CameraChoice>, AppError>> prepareCamera(OnboardingDraft) override {
        co_return std::vector<CameraChoice>{};
    }
    asio::awaitable<std::expected<CalibrationLayout, AppError>> prepareCalibrationLayout(OnboardingDraft) override {
        co_return std::unexpected(AppError::cancellation());
    }
    asio::awaitable<Result> beginCalibration(CalibrationPlan, OnboardingDraft) override { co_return Result{}; }
    asio::awaitable<Result> confirmCalibrationTarget(std::string, OnboardingDraft) override { co_return Result{}; }
    asio::awaitable<Result> cancelCalibration(OnboardingDraft) override { co_return Result{}; }
    asio::awaitable<Result> cancelOnboarding(OnboardingDraft) override { co_return Result{}; }
    asio::awaitable<PreparingControlOutcome> prepareInputControl(OnboardingDraft) override {
        co_return PreparingControlOutcome{};
    }

    asio::awaitable<Result> copyPendingInvitation() override {
        calls.emplace_back("copyPendingInvitation");
        co_return Result{};
    }
    asio::awaitable<Result> sharePendingInvitation() override {
        calls.emplace_back("sharePendingInvitation");
        co_return Result{};
    }
    asio::awaitable<Result> importManualPairingInvitation(std::string text) override {
        calls.emplace_back("importManualPairingInvitation");
        importedTexts.push_back(std::move(text));
        co_return Result{};
    }

private:
    DraftResult recorded(const char* name, const OnboardingDraft& expected) {
        calls.emplace_back(name);
        return expected;
    }
};

// A connection step over a model whose intents reach the recording runtime.
struct WiredConnectionStep {
    QApplication* application = viewApplication();
    ManualRuntimeScheduler main;
    std::shared_ptr<RecordingConnectionRuntime> runtime = std::make_shared<RecordingConnectionRuntime>();
    std::shared_ptr<AppModel> model;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ConnectionStepView* view = nullptr;

    WiredConnectionStep(const OnboardingDraft& draft, RuntimeSnapshot snapshot) {
        AppModel::Collaborators c;
        c.onboardingRuntime = runtime;
        c.pairingInvitationActions = runtime;
        c.pairingRole = draft.role;
        c.mainExecutor = &main;
        model = AppModel::make(std::move(c));
        snapshot.onboardingDraft = draft;
        model->apply(snapshot, RuntimeMode::onboarding(draft));
        view = new ConnectionStepView(model, main, window.get());
        window->resize(760, 900);
        window->show();
        settle();
    }
    ~WiredConnectionStep() { window.reset(); }

    void settle() {
        for (int i = 0; i < 20; ++i) {
            main.runDue();
            processPostedEvents();
        }
    }
    template <typename W = QWidget>
    W* find(const char* name) const {
        W* found = view->findChild<W*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

TEST(ConnectionStepViewIntents, SatelliteControlsReachTheRuntimeWithWhatWasShownAndTyped) {
    const DiscoveredPeer first = discoveredPeer("Estudio", 2);
    const DiscoveredPeer twin = discoveredPeer("Estudio", 3);
    WiredConnectionStep step(draftWithRole(RuntimeRole::satellite),
                             networkSnapshot(true, NetworkDiscoveryStatus::found({first, twin})));
    auto rows = step.view->findChild<QWidget*>("DiscoveredPeerList")->findChildren<QPushButton*>("DiscoveredPeerRow");
    ASSERT_EQ(rows.size(), 2);
    rows[1]->click();
    step.settle();
    ASSERT_EQ(step.runtime->selectedEndpoints.size(), 1u);
    EXPECT_EQ(step.runtime->selectedEndpoints[0], twin.endpoint);

    // The pasted text goes out exactly as typed; the field is empty at once.
    const std::string pasted = "  VT2-ñandú\n" + std::string(10000, 'z');
    auto* field = step.find<QLineEdit>("InvitationField");
    field->setText(QString::fromStdString(pasted));
    std::vector<QString> textWhenBusy;
    const auto observer = step.model->addObserver([&](AppModelProperty property) {
        if (property == AppModelProperty::isBusy) textWhenBusy.push_back(field->text());
    });
    step.find<QPushButton>("ImportInvitationButton")->click();
    step.model->removeObserver(observer);
    ASSERT_FALSE(textWhenBusy.empty());
    EXPECT_TRUE(textWhenBusy.front().isEmpty());
    EXPECT_TRUE(field->text().isEmpty());
    step.settle();
    ASSERT_EQ(step.runtime->importedTexts.size(), 1u);
    EXPECT_EQ(step.runtime->importedTexts[0], pasted);
    EXPECT_EQ(step.model->pairingActionConfirmation(), "Invitación importada.");
    auto* confirmation = step.find("PairingConfirmationRow");
    EXPECT_TRUE(confirmation->isVisibleTo(step.view));
    EXPECT_EQ(confirmation->accessibleName().toStdString(), "Invitación: Acción completada");

    // The raw texts go to the model, which trims the host.
    step.find<QToolButton>("ManualAddressToggle")->click();
    step.find<QLineEdit>("ManualHostField")->setText(" 10.0.0.5\t");
    step.find<QLineEdit>("ManualPortField")->setText("+50000");
    step.find<QPushButton>("ConnectManualAddressButton")->click();
    step.settle();
    ASSERT_EQ(step.runtime->manualAddresses.size(), 1u);
    EXPECT_EQ(step.runtime->manualAddresses[0], (std::pair<std::string, std::uint16_t>{"10.0.0.5", 50000}));

    // A lone line break enables the button; the model refuses the address.
    step.find<QLineEdit>("ManualHostField")->setText("\n");
    step.find<QPushButton>("ConnectManualAddressButton")->click();
    step.settle();
    EXPECT_EQ(step.runtime->manualAddresses.size(), 1u);
    EXPECT_EQ(step.model->presentedError(), "Escribe un nombre o dirección válidos y un puerto entre 1 y 65535.");
}

TEST(ConnectionStepViewIntents, HostActionsAndChangingThePeerEmptyTheInvitationFirst) {
    OnboardingDraft host = draftWithRole(RuntimeRole::host);
    host.pairing = invitationPairing();
    WiredConnectionStep step(host, networkSnapshot(true));
    step.find<QPushButton>("ShareInvitationButton")->click();
    step.settle();
    step.find<QPushButton>("CopyInvitationButton")->click();
    step.settle();
    EXPECT_EQ(step.runtime->calls, (std::vector<std::string>{"sharePendingInvitation", "copyPendingInvitation"}));

    host.pairing = reusedPairing();
    RuntimeSnapshot s = networkSnapshot(true);
    s.onboardingDraft = host;
    step.model->apply(s, RuntimeMode::onboarding(host));
    step.settle();
    auto* field = step.find<QLineEdit>("InvitationField");
    field->setText("VT2-medio");
    auto* hostPanel = step.find("HostPairingPanel");
    hostPanel->findChild<QPushButton*>("ChangePeerButton")->click();
    EXPECT_TRUE(field->text().isEmpty());
    step.settle();
    EXPECT_EQ(step.runtime->calls.back(), "changePeer");
}

TEST(ConnectionStepViewIntents, ReturnPressesTheContinueShownNowThroughTheWindowsRoute) {
    OnboardingDraft satellite = draftWithRole(RuntimeRole::satellite);
    WiredConnectionStep step(satellite, networkSnapshot(false));
    // The route the wizard's frame keeps for its window; Return goes through Qt's shortcuts.
    KeyboardActionRoute route(step.window.get());
    QApplication::setActiveWindow(step.window.get());
    QTest::keyClick(step.find("AccessRow"), Qt::Key_Return);
    step.settle();
    EXPECT_EQ(step.runtime->calls, (std::vector<std::string>{"continueLocalNetworkSetup"}));

    // In the paste field, Return reaches the panel's "Continuar" once pairing is proven.
    const PeerID host = PeerID::random();
    satellite.selectedPeerID = host;
    satellite.pairing = DraftPairing::reuseActive(host, CredentialID::random());
    RuntimeSnapshot s = networkSnapshot(true);
    s.onboardingDraft = satellite;
    step.model->apply(s, RuntimeMode::onboarding(satellite));
    step.settle();
    AppModelTestAccess::setScreen(*step.model, OnboardingScreen::connection);
    step.find("InvitationField")->setFocus();
    QTest::keyClick(step.find("InvitationField"), Qt::Key_Return);
    EXPECT_EQ(step.model->screen(), OnboardingScreen::camera);
    EXPECT_EQ(step.runtime->calls.size(), 1u);
}

// How far below `above` the top of `notice` is, in the step's coordinates.
int gapBelow(QWidget* step, QWidget* above, QWidget* notice) {
    return notice->mapTo(step, QPoint()).y() - above->mapTo(step, QPoint(0, above->height())).y();
}

TEST(ConnectionStepViewIntents, ConfirmationsStandRightUnderTheButtonsThatCausedThem) {
    OnboardingDraft host = draftWithRole(RuntimeRole::host);
    host.pairing = invitationPairing();
    WiredConnectionStep hostStep(host, networkSnapshot(true));
    hostStep.find<QPushButton>("CopyInvitationButton")->click();
    hostStep.settle();
    auto* copied = hostStep.find("PairingConfirmationRow");
    ASSERT_TRUE(copied->isVisibleTo(hostStep.view));
    const int hostGap = gapBelow(hostStep.view, hostStep.find("HostInvitationActions"), copied);
    EXPECT_GE(hostGap, 0);
    EXPECT_LT(hostGap, 40);

    WiredConnectionStep satelliteStep(draftWithRole(RuntimeRole::satellite), networkSnapshot(true));
    satelliteStep.find<QLineEdit>("InvitationField")->setText("VT2-abc");
    satelliteStep.find<QPushButton>("ImportInvitationButton")->click();
    satelliteStep.settle();
    auto* imported = satelliteStep.find("PairingConfirmationRow");
    ASSERT_TRUE(imported->isVisibleTo(satelliteStep.view));
    const int satelliteGap = gapBelow(satelliteStep.view, satelliteStep.find("ImportInvitationButton"), imported);
    EXPECT_GE(satelliteGap, 0);
    EXPECT_LT(satelliteGap, 40);
}

TEST(ConnectionStepViewIntents, ModelFailuresShowAsTheStepsNotices) {
    WiredConnectionStep step(draftWithRole(RuntimeRole::host), networkSnapshot(true));
    // Pasting is the satellite's: the refusal is the model's pairing-action error.
    step.model->pastePairingInvitation("VT2-x");
    step.settle();
    auto* notice = step.find("PairingActionNotice");
    EXPECT_TRUE(notice->isVisibleTo(step.view));
    EXPECT_EQ(notice->accessibleName().toStdString(),
              "Error. No se pudo completar el emparejamiento. Solo el equipo personal puede pegar una invitación.");

    // Without a document handler a picked file fails in the model, which the step shows.
    step.view->receiveImportedFile(std::vector<PairingDocumentURL>{PairingDocumentURL::file("/tmp/a.vtinvite")});
    step.settle();
    EXPECT_FALSE(step.view->localFileError());
    auto* documentNotice = step.find("PairingDocumentNotice");
    EXPECT_TRUE(documentNotice->isVisibleTo(step.view));
    EXPECT_EQ(documentNotice->accessibleName().toStdString(),
              "Error. No se pudo importar el archivo. No se pudo preparar el emparejamiento.");
}

}  // namespace
}  // namespace veltrin
