#include "VeltrinRovoriApp/Views/Shared/QueuedModelRefresh.hpp"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace veltrin {

struct QueuedModelRefresh::State {
    QPointer<QObject> context;
    std::function<void()> refresh;
    bool pending = false;
    bool alive = true;
};

QueuedModelRefresh::QueuedModelRefresh(std::shared_ptr<AppModel> model, QObject* context,
                                       std::function<void()> refresh)
    : model_(std::move(model)), state_(std::make_shared<State>(State{context, std::move(refresh)})) {
    observerID_ = model_->addObserver([weak = std::weak_ptr<State>(state_)](AppModelProperty) {
        const auto state = weak.lock();
        if (!state || !state->context || state->pending) return;
        state->pending = true;
        QMetaObject::invokeMethod(
            state->context,
            [weak] {
                const auto s = weak.lock();
                if (!s || !s->alive) return;
                s->pending = false;
                s->refresh();
            },
            Qt::QueuedConnection);
    });
}

QueuedModelRefresh::~QueuedModelRefresh() {
    state_->alive = false;
    model_->removeObserver(observerID_);
}

}  // namespace veltrin
