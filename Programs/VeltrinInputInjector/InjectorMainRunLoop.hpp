#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>

namespace veltrin {

// The helper's main run loop on Linux: the main thread waits here for the
// termination signals it handles and for a stop request.
//
// Signals are taken through a signalfd, so they must be blocked in every thread:
// blockTerminationSignals() is the first thing the program does, before any thread
// exists, so every thread inherits the mask. A signal that arrives before its
// handler is installed stays pending and is handled once the loop runs (the
// default action, which would end the process without releasing held input, never
// applies).
class InjectorMainRunLoop {
public:
    // Blocks SIGTERM and SIGINT in the calling thread (and the threads it starts).
    static void blockTerminationSignals();

    // Nothing when the loop's descriptors cannot be made.
    static std::unique_ptr<InjectorMainRunLoop> make();
    ~InjectorMainRunLoop();
    InjectorMainRunLoop(const InjectorMainRunLoop&) = delete;
    InjectorMainRunLoop& operator=(const InjectorMainRunLoop&) = delete;

    // Runs `handler` on the loop's thread for each delivery of `signal`, which must
    // be blocked. False when the signal cannot be watched.
    bool addSignalHandler(int signal, std::function<void()> handler);

    // Runs until stop(); returns at once when stop() came first.
    void run();
    // Any thread.
    void stop();

private:
    InjectorMainRunLoop(int signalFd, int stopFd) : signalFd_(signalFd), stopFd_(stopFd) {}

    int signalFd_;
    int stopFd_;
    std::map<int, std::function<void()>> handlers_;
    std::atomic<bool> stopped_{false};
};

}  // namespace veltrin
