#pragma once

#include <cstddef>

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VeltrinRovoriApp/PairingDocumentURL.hpp"

namespace veltrin {

class MainExecutor;

// Connects the desktop's application events to the rest of the application: documents the
// application is asked to open reach the model exactly once each, and a quit waits until the
// runtime has shut down in order. Main executor only; its tasks hold it weakly.
class AppLifecycleDelegate : public std::enable_shared_from_this<AppLifecycleDelegate> {
public:
    // Opens one document; true when it was imported. Runs on the main executor.
    using OpenPairingDocument = std::function<asio::awaitable<bool>(PairingDocumentURL)>;
    // The orderly shutdown; it ends once the runtime has stopped (or its stop timed out).
    using StopAction = std::function<asio::awaitable<void>()>;
    // Answers the pending quit request: true lets the application end.
    using Reply = std::function<void(bool)>;

    // What `install` hands over, normally made from the composition and held weakly there.
    struct Installation {
        StopAction stopAction;
        Reply reply;
        OpenPairingDocument openPairingDocument;
    };

    // How the application answers a quit request: never now, never refused.
    enum class TerminateReply { later };

    // `executor` runs the delegate's tasks and outlives it.
    static std::shared_ptr<AppLifecycleDelegate> make(MainExecutor& executor);

    AppLifecycleDelegate(const AppLifecycleDelegate&) = delete;
    AppLifecycleDelegate& operator=(const AppLifecycleDelegate&) = delete;

    // Sets the three operations, then delivers what arrived before, in arrival order, one at
    // a time.
    void install(Installation installation);

    // A document or URL the application was asked to open. A document being delivered or
    // already delivered is ignored; one whose delivery failed can come again.
    void receiveOpenURL(const PairingDocumentURL& url);

    // Files the application was asked to open, as paths (a relative one from the current
    // folder); each goes to `receiveOpenURL` in order. Always answers true.
    bool openFiles(const std::vector<std::string>& paths);

    // A quit request from any source. The first runs the stop action and then replies true;
    // later ones start nothing and end with the first.
    TerminateReply applicationShouldTerminate();
    // Closing the last window never quits.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    // The document key of a URL: for a file URL the text of its absolute file URL with "."
    // and ".." components resolved lexically (symbolic links are never followed), for any
    // other URL its own text. Keys compare as exact texts.
    static std::string documentKey(const PairingDocumentURL& url);

    bool terminationStarted() const { return terminationStarted_; }
    std::size_t pendingOpenURLCount() const { return pendingOpenURLs_.size(); }
    const std::set<std::string>& inFlightOpenURLKeys() const { return inFlightOpenURLKeys_; }
    const std::set<std::string>& completedOpenURLKeys() const { return completedOpenURLKeys_; }

private:
    explicit AppLifecycleDelegate(MainExecutor& executor) : executor_(executor) {}

    void deliver(PairingDocumentURL url);
    void deliverBatch(std::vector<PairingDocumentURL> urls);
    // One delivery's run and completion rule; false when the delegate is gone.
    static asio::awaitable<bool> runDelivery(std::weak_ptr<AppLifecycleDelegate> weakSelf, PairingDocumentURL url);
    static asio::awaitable<void> deliveryTask(std::weak_ptr<AppLifecycleDelegate> weakSelf, PairingDocumentURL url);
    static asio::awaitable<void> batchTask(std::weak_ptr<AppLifecycleDelegate> weakSelf,
                                           std::vector<PairingDocumentURL> urls);
    static asio::awaitable<void> terminationTask(StopAction stopAction, Reply reply);

    MainExecutor& executor_;
    bool terminationStarted_ = false;
    OpenPairingDocument openPairingDocument_;
    std::vector<PairingDocumentURL> pendingOpenURLs_;
    std::set<std::string> inFlightOpenURLKeys_;
    std::set<std::string> completedOpenURLKeys_;
    StopAction stopAction_;
    Reply reply_;
};

}  // namespace veltrin
