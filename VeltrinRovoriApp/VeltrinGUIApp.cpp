#include "VeltrinRovoriApp/VeltrinGUIApp.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QIconEngine>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSessionManager>
#include <QMargins>
#include <QPoint>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <utility>

#include "VeltrinRovoriApp/AnnouncementLabel.hpp"
#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/QtDBusAccessibilitySettings.hpp"
#include "VeltrinRovoriApp/QtMenuBarMenu.hpp"
#include "VeltrinRovoriApp/Views/RootView.hpp"
#include "VeltrinRovoriApp/Views/Shared/PaintedIconEngine.hpp"

namespace veltrin {

namespace {

// A scope: a ring, a dot and four ticks, in the palette's text colour, at any size.
class ScopeIconEngine final : public PaintedIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QColor colour = mode == QIcon::Disabled ? QColor(128, 128, 128) : QColor(32, 32, 32);
        const double side = std::min(rect.width(), rect.height());
        const QPointF center = QRectF(rect).center();
        const double radius = side * 0.32;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A light disc behind, so the mark reads on dark and light panels alike.
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(240, 240, 240));
        painter->drawEllipse(center, side * 0.48, side * 0.48);
        QPen pen(colour, std::max(1.0, side / 12.0));
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(center, radius, radius);
        const double inner = radius * 0.45;
        const double outer = side * 0.44;
        painter->drawLine(QPointF(center.x(), center.y() - outer), QPointF(center.x(), center.y() - inner));
        painter->drawLine(QPointF(center.x(), center.y() + inner), QPointF(center.x(), center.y() + outer));
        painter->drawLine(QPointF(center.x() - outer, center.y()), QPointF(center.x() - inner, center.y()));
        painter->drawLine(QPointF(center.x() + inner, center.y()), QPointF(center.x() + outer, center.y()));
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawEllipse(center, side / 14.0, side / 14.0);
        painter->restore();
    }
    QIconEngine* clone() const override { return new ScopeIconEngine; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }
};

// The menu's symbol: three bars in the palette's text colour, at any size. Drawn here, so the
// first window asks the icon theme for nothing.
class MenuIconEngine final : public PaintedIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const double side = std::min(rect.width(), rect.height());
        const QPointF center = QRectF(rect).center();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(ink(mode), std::max(1.0, side / 8.0), Qt::SolidLine, Qt::RoundCap));
        const double half = side * 0.34;
        for (const double dy : {-side * 0.25, 0.0, side * 0.25}) {
            painter->drawLine(QPointF(center.x() - half, center.y() + dy), QPointF(center.x() + half, center.y() + dy));
        }
        painter->restore();
    }
    QIconEngine* clone() const override { return new MenuIconEngine; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32)};
    }
};

// Runs `onClose` when the watched window is closed (the close itself goes on).
class CloseWatcher final : public QObject {
public:
    CloseWatcher(QObject* parent, std::function<void()> onClose) : QObject(parent), onClose_(std::move(onClose)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) onClose_();
        return false;
    }

private:
    std::function<void()> onClose_;
};

// Keeps the window's frame, not only its client, within its screen's free area: the client's
// size is bounded before the window manager adds its frame, and the title bar it adds then
// (taller with large text) pushed the bottom of the window, and the wizard's buttons, off the
// screen. Fits the window again each time the frame's margins change (first when the window
// manager frames it); a window the person moves or resizes afterwards is left where it is.
// `makeRoom` is told the largest client that fits, first, so the content's minimum can yield.
class FrameWithinScreen final : public QObject {
public:
    FrameWithinScreen(QWidget* window, std::function<void(QSize)> makeRoom)
        : QObject(window), window_(window), makeRoom_(std::move(makeRoom)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize) return false;
        const QRect frame = window_->frameGeometry();
        const QRect client = window_->geometry();
        const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                               frame.bottom() - client.bottom());
        if (margins_ && *margins_ == margins) return false;
        margins_ = margins;
        const QScreen* screen = window_->screen();
        if (screen == nullptr) return false;
        const QRect free = screen->availableGeometry();
        const QSize room = free.size().shrunkBy(margins);
        makeRoom_(room);
        const QSize size = client.size().boundedTo(room);
        if (size != client.size()) window_->resize(size);
        const QSize outer = window_->size().grownBy(margins);
        const int right = std::max(free.left(), free.right() + 1 - outer.width());
        const int bottom = std::max(free.top(), free.bottom() + 1 - outer.height());
        const QPoint place(std::clamp(frame.left(), free.left(), right), std::clamp(frame.top(), free.top(), bottom));
        if (place != frame.topLeft()) window_->move(place);
        return false;
    }

private:
    QWidget* window_;
    std::function<void(QSize)> makeRoom_;
    std::optional<QMargins> margins_;
};

}  // namespace

QIcon VeltrinGUIApp::scopeIcon() { return QIcon(new ScopeIconEngine); }

WindowedCompositionLoader loadingAtOnce(WindowedCompositionFactory factory) {
    return [factory = std::move(factory)](const std::optional<StartupProblem>&) { return factory; };
}

VeltrinGUIApp::VeltrinGUIApp(WindowedCompositionLoader loader, const std::vector<PairingDocumentURL>& documents)
    : delegate_(AppLifecycleDelegate::make(executor_)), load_(std::move(loader)) {
    QApplication::setQuitOnLastWindowClosed(AppLifecycleDelegate::applicationShouldTerminateAfterLastWindowClosed());
    // Desktops that name no icon theme (or one without these names) still draw the views'
    // symbols: the package depends on Adwaita.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));

    // A quit before the composition exists has nothing to stop; documents wait for it.
    const std::weak_ptr<bool> alive = alive_;
    delegate_->install({
        .stopAction = [this, alive]() -> asio::awaitable<void> {
            if (alive.expired() || !composition_.stop) return []() -> asio::awaitable<void> { co_return; }();
            return composition_.stop();
        },
        .reply =
            [alive](bool terminate) {
                if (terminate && !alive.expired()) QCoreApplication::exit(0);
            },
        .openPairingDocument = nullptr,
    });
    for (const PairingDocumentURL& url : documents) delegate_->receiveOpenURL(url);

    AppModel::Collaborators starting;
    starting.mainExecutor = &executor_;
    starting.startAgain = [this](std::optional<StartupProblem> forgetting) { load(std::move(forgetting)); };
    starting.quitApplication = [this] { requestTermination(); };
    startingModel_ = AppModel::make(std::move(starting));

    window_ = new QWidget;
    window_->setObjectName(QString::fromUtf8(MenuBarContent::mainWindowIdentifier.data(),
                                             static_cast<qsizetype>(MenuBarContent::mainWindowIdentifier.size())));
    window_->setWindowRole(window_->objectName());
    window_->setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    window_->setWindowIcon(scopeIcon());
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The tray menu's commands again in the window: many desktops show no tray at all.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 4, 6, 4);
    header->addWidget(AnnouncementLabel::make(window_), 1);
    windowMenuButton_ = new QToolButton(window_);
    windowMenuButton_->setObjectName(QStringLiteral("veltrin-window-menu"));
    windowMenuButton_->setText(QStringLiteral("Menú"));
    windowMenuButton_->setIcon(QIcon(new MenuIconEngine));
    windowMenuButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    windowMenuButton_->setAutoRaise(true);
    windowMenuButton_->setAccessibleName(QStringLiteral("Menú de Veltrin"));
    windowMenuButton_->setToolTip(QStringLiteral("Menú de Veltrin (F10)"));
    windowMenu_ = new QMenu(windowMenuButton_);
    // Popped up, not attached with setMenu: an attached menu's rows would claim their keys
    // (Ctrl+Q) whenever the button has focus, beside the window's own shortcut.
    const auto popUpWindowMenu = [this] {
        windowMenu_->popup(windowMenuButton_->mapToGlobal(QPoint(0, windowMenuButton_->height())));
    };
    QObject::connect(windowMenuButton_, &QToolButton::clicked, windowMenu_, popUpWindowMenu);
    QObject::connect(windowMenu_, &QMenu::aboutToShow, windowMenu_, [this] { refillWindowMenu(); });
    header->addWidget(windowMenuButton_);
    layout->addLayout(header);
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), window_);
    QObject::connect(menuKey, &QShortcut::activated, windowMenuButton_, popUpWindowMenu);
    // Never larger than the screen's free area (large text scales the default size too); its
    // frame is fitted in once the window manager has added it (`FrameWithinScreen`).
    QSize size(defaultWidth, defaultHeight);
    if (const QScreen* screen = window_->screen()) size = size.boundedTo(screen->availableGeometry().size());
    window_->resize(size);
    // The window's own: an open menu is the active popup then, and its quit row takes the key.
    auto* quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), window_);
    quit->setContext(Qt::WindowShortcut);
    QObject::connect(quit, &QShortcut::activated, window_, [this] { requestTermination(); });

    trayMenu_ = std::make_unique<QMenu>();
    QObject::connect(trayMenu_.get(), &QMenu::aboutToShow, trayMenu_.get(), [this] { refillTrayMenu(); });
    tray_ = new QSystemTrayIcon(scopeIcon(), window_);
    tray_->setToolTip(window_->windowTitle());
    tray_->setContextMenu(trayMenu_.get());
    QObject::connect(tray_, &QSystemTrayIcon::activated, window_, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) showWindow(MenuBarContent::mainWindowIdentifier);
    });
    show(startingModel_);
    tray_->show();

    // The session manager ending the session quits the same way.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, window_,
                     [this](QSessionManager&) { requestTermination(); });

    window_->installEventFilter(new CloseWatcher(window_, [this] {
        if (!trayIsShown()) showBackgroundNotice();
    }));
    window_->installEventFilter(new FrameWithinScreen(window_, [this](QSize room) {
        clientRoom_ = room;
        boundRootViewToRoom();
    }));
    // The window menu's rows are made each time it opens (aboutToShow), not before the window.
    window_->show();
    load(std::nullopt);
}

bool VeltrinGUIApp::trayIsShown() const {
    return tray_ && tray_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void VeltrinGUIApp::showBackgroundNotice() {
    if (backgroundNotice_) {
        backgroundNotice_->raise();
        return;
    }
    auto* notice = new QMessageBox(QMessageBox::Information, QStringLiteral("Veltrin sigue en marcha"),
                                   QStringLiteral("Veltrin sigue en marcha sin ventana."), QMessageBox::NoButton);
    notice->setObjectName(QStringLiteral("veltrin-background-notice"));
    notice->setInformativeText(
        QStringLiteral("Este escritorio no muestra el icono de Veltrin en la bandeja del sistema. Para volver a abrir "
                       "la ventana, abre Veltrin otra vez desde el menú de aplicaciones."));
    notice->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* keep = notice->addButton(QStringLiteral("Aceptar"), QMessageBox::AcceptRole);
    QPushButton* quit = notice->addButton(QStringLiteral("Salir de Veltrin"), QMessageBox::DestructiveRole);
    notice->setDefaultButton(keep);
    QObject::connect(notice, &QMessageBox::buttonClicked, notice, [this, quit](QAbstractButton* button) {
        if (button == quit) requestTermination();
    });
    backgroundNotice_ = notice;
    QObject::connect(notice, &QObject::destroyed, window_, [this] { backgroundNotice_ = nullptr; });
    notice->open();
}

void VeltrinGUIApp::refillWindowMenu() {
    if (!shownModel_) {
        windowMenu_->clear();
        return;
    }
    fillQtMenuBarMenu(*windowMenu_, MenuBarContent::items(*shownModel_), [this](MenuBarAction action) {
        MenuBarContent::choose(action, *shownModel_, *this);
    });
}

VeltrinGUIApp::~VeltrinGUIApp() {
    alive_.reset();
    if (loader_.joinable()) loader_.join();
    if (shownModel_) shownModel_->removeObserver(modelObserver_);
    tray_ = nullptr;
    delete backgroundNotice_;
    delete window_;  // the tray icon and the shortcut with it
    trayMenu_.reset();
    composition_ = {};
    shownModel_.reset();
    startingModel_.reset();
    delegate_.reset();
}

void VeltrinGUIApp::load(std::optional<StartupProblem> forgetting) {
    if (loader_.joinable()) loader_.join();  // it has handed its factory over
    const std::weak_ptr<bool> alive = alive_;
    auto handoff = std::make_shared<LoadHandoff>();
    loadHandoff_ = handoff;
    loader_ = std::thread([this, alive, handoff, load = load_, forgetting = std::move(forgetting)] {
        WindowedCompositionFactory made = load(forgetting);
        std::unique_lock guard(handoff->lock);
        // Abandoned, this object may be gone: the result is dropped here, untouched.
        if (handoff->abandoned) return;
        handoff->finished = true;
        // Until the handoff says finished, the destructor joins this thread before the executor
        // goes, so posting is safe.
        executor_.async([this, alive, made = std::move(made)] {
            if (!alive.expired()) compose(made);
        });
    });
}

bool VeltrinGUIApp::abandonLoading() {
    if (!loader_.joinable()) return false;
    {
        std::lock_guard guard(loadHandoff_->lock);
        if (!loadHandoff_->finished) {
            loadHandoff_->abandoned = true;
            loader_.detach();
            return true;
        }
    }
    loader_.join();
    return false;
}

void VeltrinGUIApp::compose(const WindowedCompositionFactory& make) {
    if (delegate_->terminationStarted()) return;
    WindowedComposition made = make(executor_);
    if (made.startupProblem) {
        startingModel_->setStartupProblem(std::move(made.startupProblem));
        return;
    }
    composition_ = std::move(made);
    const std::weak_ptr<bool> alive = alive_;
    delegate_->install({
        .stopAction = composition_.stop,
        .reply =
            [alive](bool terminate) {
                if (terminate && !alive.expired()) QCoreApplication::exit(0);
            },
        .openPairingDocument = composition_.openPairingDocument,
    });
    if (composition_.model) show(composition_.model);
    if (composition_.start) composition_.start();
}

void VeltrinGUIApp::show(std::shared_ptr<AppModel> model) {
    if (shownModel_) shownModel_->removeObserver(modelObserver_);
    if (rootView_) {
        rootView_->hide();
        window_->layout()->removeWidget(rootView_);
        rootView_->deleteLater();
    }
    shownModel_ = std::move(model);
    // The views follow the desktop's screen reader and reduce-motion settings as they change.
    rootView_ = new RootView(shownModel_,
                             std::make_shared<QtDBusAccessibilitySettings>(QDBusConnection::sessionBus()), window_);
    static_cast<QVBoxLayout*>(window_->layout())->addWidget(rootView_, 1);
    boundRootViewToRoom();
    modelObserver_ = shownModel_->addObserver([this](AppModelProperty) {
        if (trayMenu_->isVisible()) scheduleTrayMenuRefill();
    });
    refillTrayMenu();
}

void VeltrinGUIApp::boundRootViewToRoom() {
    if (!clientRoom_ || !rootView_) return;
    // The root view's minimum yields to a screen too small for it with the header above it
    // (large text on a small screen), so that the whole window, frame and all, fits.
    window_->layout()->activate();
    const int header = window_->layout()->minimumSize().height() - rootView_->minimumSize().height();
    const QSize room(clientRoom_->width(), clientRoom_->height() - std::max(0, header));
    rootView_->setMinimumSize(QSize(RootView::minimumWidth, RootView::minimumHeight).boundedTo(room));
    window_->layout()->activate();
}

void VeltrinGUIApp::showWindow(std::string_view) {
    window_->show();
    window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window_->raise();
    window_->activateWindow();
}

void VeltrinGUIApp::requestTermination() { delegate_->applicationShouldTerminate(); }

SingleInstanceListener::RequestHandler VeltrinGUIApp::launchRequestHandler() {
    return [this, alive = std::weak_ptr<bool>(alive_)](SingleInstanceMessage request) {
        if (alive.expired()) return;
        receiveLaunchRequest(request.documents, request.showWindow, request.forceOnboarding);
    };
}

void VeltrinGUIApp::receiveLaunchRequest(const std::vector<PairingDocumentURL>& documents, bool showWindowRequested,
                                         bool forceOnboarding) {
    for (const PairingDocumentURL& url : documents) delegate_->receiveOpenURL(url);
    if (forceOnboarding && composition_.model && composition_.model->canReconfigure()) {
        composition_.model->beginReconfiguration();
    }
    if (showWindowRequested) showWindow(MenuBarContent::mainWindowIdentifier);
}

void VeltrinGUIApp::refillTrayMenu(bool onlyWhenChanged) {
    trayRefillPending_ = false;
    std::vector<MenuBarItem> items = MenuBarContent::items(*shownModel_);
    if (onlyWhenChanged && items == trayMenuItems_) return;
    trayMenuItems_ = items;
    fillQtMenuBarMenu(*trayMenu_, items, [this](MenuBarAction action) {
        MenuBarContent::choose(action, *shownModel_, *this);
    });
}

void VeltrinGUIApp::scheduleTrayMenuRefill() {
    if (trayRefillPending_) return;
    trayRefillPending_ = true;
    const std::weak_ptr<bool> alive = alive_;
    executor_.async([this, alive] {
        if (!alive.expired()) refillTrayMenu(true);
    });
}

}  // namespace veltrin
