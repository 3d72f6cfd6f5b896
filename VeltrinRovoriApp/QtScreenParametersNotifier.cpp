#include "VeltrinRovoriApp/QtScreenParametersNotifier.hpp"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

namespace veltrin {

namespace {

void followGeometry(QObject* context, QScreen* screen, const std::function<void()>& handler) {
    QObject::connect(screen, &QScreen::geometryChanged, context, [handler](const QRect&) { handler(); });
}

}  // namespace

std::shared_ptr<void> QtScreenParametersNotifier::observe(std::function<void()> handler) {
    // The connections end with their context object, which the token owns.
    auto* context = new QObject;
    auto* application = qGuiApp;
    if (application) {
        for (QScreen* screen : QGuiApplication::screens()) followGeometry(context, screen, handler);
        QObject::connect(application, &QGuiApplication::screenAdded, context, [context, handler](QScreen* screen) {
            followGeometry(context, screen, handler);
            handler();
        });
        QObject::connect(application, &QGuiApplication::screenRemoved, context,
                         [handler](QScreen*) { handler(); });
        QObject::connect(application, &QGuiApplication::primaryScreenChanged, context,
                         [handler](QScreen*) { handler(); });
    }
    return std::shared_ptr<void>(context, [](QObject* object) { delete object; });
}

}  // namespace veltrin
