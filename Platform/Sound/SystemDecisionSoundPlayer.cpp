#include "Platform/Sound/SystemDecisionSoundPlayer.hpp"

#include <canberra.h>

namespace veltrin {

SystemDecisionSoundPlayer::SystemDecisionSoundPlayer() : worker_([this] { run(); }) {}

SystemDecisionSoundPlayer::~SystemDecisionSoundPlayer() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void SystemDecisionSoundPlayer::playDecisionSound() {
    {
        const std::lock_guard lock(mutex_);
        requested_ = true;
    }
    wake_.notify_one();
}

int SystemDecisionSoundPlayer::attempts() const {
    const std::lock_guard lock(mutex_);
    return attempts_;
}

int SystemDecisionSoundPlayer::failures() const {
    const std::lock_guard lock(mutex_);
    return failures_;
}

void SystemDecisionSoundPlayer::run() {
    ca_context* context = nullptr;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return requested_ || stopping_; });
            if (stopping_) break;
            requested_ = false;
        }
        // Made on first use: opening it may connect to the sound server.
        if (context == nullptr && ca_context_create(&context) != CA_SUCCESS) context = nullptr;
        const int result = context == nullptr
                               ? CA_ERROR_NOTAVAILABLE
                               : ca_context_play(context, 0, CA_PROP_EVENT_ID, eventID, CA_PROP_EVENT_DESCRIPTION,
                                                 "Nueva predicción", nullptr);
        const std::lock_guard lock(mutex_);
        ++attempts_;
        if (result != CA_SUCCESS) ++failures_;
    }
    if (context != nullptr) ca_context_destroy(context);
}

}  // namespace veltrin
