#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "VeltrinRovoriApp/AppModel.hpp"

class QObject;

namespace veltrin {

// Turns the model's notifications into at most one pending refresh, a queued call on
// `context`'s thread; the refresh reads the model. Stops observing when destroyed.
class QueuedModelRefresh {
public:
    QueuedModelRefresh(std::shared_ptr<AppModel> model, QObject* context, std::function<void()> refresh);
    ~QueuedModelRefresh();
    QueuedModelRefresh(const QueuedModelRefresh&) = delete;
    QueuedModelRefresh& operator=(const QueuedModelRefresh&) = delete;

private:
    struct State;
    std::shared_ptr<AppModel> model_;
    std::shared_ptr<State> state_;
    std::size_t observerID_ = 0;
};

}  // namespace veltrin
