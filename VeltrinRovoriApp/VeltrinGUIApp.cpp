#include "VeltrinRovoriApp/VeltrinGUIApp.hpp"

#include <QApplication>
#include <QIcon>
#include <QIconEngine>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSessionManager>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "VeltrinRovoriApp/AppModel.hpp"
#include "VeltrinRovoriApp/QtMenuBarMenu.hpp"
#include "VeltrinRovoriApp/Views/RootView.hpp"

namespace veltrin {

namespace {

// A scope: a ring, a dot and four ticks, in the palette's text colour, at any size.
class ScopeIconEngine final : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QColor ink = mode == QIcon::Disabled ? QColor(128, 128, 128) : QColor(32, 32, 32);
        const double side = std::min(rect.width(), rect.height());
        const QPointF center = QRectF(rect).center();
        const double radius = side * 0.32;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A light disc behind, so the mark reads on dark and light panels alike.
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(240, 240, 240));
        painter->drawEllipse(center, side * 0.48, side * 0.48);
        QPen pen(ink, std::max(1.0, side / 12.0));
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
        painter->setBrush(ink);
        painter->drawEllipse(center, side / 14.0, side / 14.0);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap image(size);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return image;
    }
    QIconEngine* clone() const override { return new ScopeIconEngine; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
    }
};

}  // namespace

QIcon VeltrinGUIApp::scopeIcon() { return QIcon(new ScopeIconEngine); }

WindowedCompositionLoader loadingAtOnce(WindowedCompositionFactory factory) {
    return [factory = std::move(factory)](const std::optional<StartupProblem>&) { return factory; };
}

VeltrinGUIApp::VeltrinGUIApp(WindowedCompositionLoader loader, const std::vector<PairingDocumentURL>& documents)
    : delegate_(AppLifecycleDelegate::make(executor_)), load_(std::move(loader)) {
    QApplication::setQuitOnLastWindowClosed(AppLifecycleDelegate::applicationShouldTerminateAfterLastWindowClosed());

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
    startingModel_ = AppModel::make(std::move(starting));

    window_ = new QWidget;
    window_->setObjectName(QString::fromUtf8(MenuBarContent::mainWindowIdentifier.data(),
                                             static_cast<qsizetype>(MenuBarContent::mainWindowIdentifier.size())));
    window_->setWindowRole(window_->objectName());
    window_->setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    window_->setWindowIcon(scopeIcon());
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    window_->resize(defaultWidth, defaultHeight);
    auto* quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), window_);
    quit->setContext(Qt::ApplicationShortcut);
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

    window_->show();
    load(std::nullopt);
}

VeltrinGUIApp::~VeltrinGUIApp() {
    alive_.reset();
    if (loader_.joinable()) loader_.join();
    if (shownModel_) shownModel_->removeObserver(modelObserver_);
    tray_ = nullptr;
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
    loader_ = std::thread([this, alive, load = load_, forgetting = std::move(forgetting)] {
        WindowedCompositionFactory made = load(forgetting);
        // The destructor joins this thread before the executor goes, so posting is safe.
        executor_.async([this, alive, made = std::move(made)] {
            if (!alive.expired()) compose(made);
        });
    });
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
    rootView_ = new RootView(shownModel_, window_);
    window_->layout()->addWidget(rootView_);
    modelObserver_ = shownModel_->addObserver([this](AppModelProperty) {
        if (trayMenu_->isVisible()) scheduleTrayMenuRefill();
    });
    refillTrayMenu();
}

void VeltrinGUIApp::showWindow(std::string_view) {
    window_->show();
    window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window_->raise();
    window_->activateWindow();
}

void VeltrinGUIApp::requestTermination() { delegate_->applicationShouldTerminate(); }

void VeltrinGUIApp::receiveLaunchRequest(const std::vector<PairingDocumentURL>& documents, bool showWindowRequested) {
    for (const PairingDocumentURL& url : documents) delegate_->receiveOpenURL(url);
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
