#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "VeltrinRovoriApp/AppModelServices.hpp"

namespace veltrin {

// Plays the sound theme's event "message-new-instant" through libcanberra on a thread of its
// own, so a slow or missing sound server never holds up the caller. Requests made while one
// is waiting are merged into it. Without a sound server or theme nothing is heard and nothing
// is reported.
class SystemDecisionSoundPlayer final : public DecisionSoundPlaying {
public:
    static constexpr const char* eventID = "message-new-instant";

    SystemDecisionSoundPlayer();
    ~SystemDecisionSoundPlayer() override;
    SystemDecisionSoundPlayer(const SystemDecisionSoundPlayer&) = delete;
    SystemDecisionSoundPlayer& operator=(const SystemDecisionSoundPlayer&) = delete;

    void playDecisionSound() override;

    // Sounds handed to libcanberra so far, and how many it refused (for tests).
    int attempts() const;
    int failures() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stopping_ = false;
    int attempts_ = 0;
    int failures_ = 0;
    std::thread worker_;
};

}  // namespace veltrin
