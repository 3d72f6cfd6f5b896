#include "Platform/X11/X11ConnectionOpener.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace veltrin {

struct X11ConnectionOpener::Opening {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    std::unique_ptr<X11Connection> connection;
};

X11ConnectionOpener::X11ConnectionOpener(std::string displayName) : displayName_(std::move(displayName)) {}

X11ConnectionOpener::~X11ConnectionOpener() {
    if (!opening_) return;
    std::lock_guard lock(opening_->mutex);
    opening_->abandoned = true;
}

std::unique_ptr<X11Connection> X11ConnectionOpener::open(std::chrono::milliseconds bound) {
    if (!opening_) {
        auto opening = std::make_shared<Opening>();
        try {
            std::thread([opening, name = displayName_] {
                auto connection = X11Connection::open(name);
                std::unique_ptr<X11Connection> unwanted;
                std::lock_guard lock(opening->mutex);
                opening->done = true;
                if (opening->abandoned) {
                    unwanted = std::move(connection);  // closed once the lock is released
                } else {
                    opening->connection = std::move(connection);
                }
                opening->finished.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            return nullptr;  // no thread to be had: this attempt fails
        }
        opening_ = std::move(opening);
    }
    std::unique_lock lock(opening_->mutex);
    if (!opening_->finished.wait_for(lock, bound, [&] { return opening_->done; })) return nullptr;
    auto connection = std::move(opening_->connection);
    lock.unlock();
    opening_.reset();
    return connection;
}

}  // namespace veltrin
