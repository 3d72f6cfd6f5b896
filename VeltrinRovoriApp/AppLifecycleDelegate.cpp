#include "VeltrinRovoriApp/AppLifecycleDelegate.hpp"

#include <exception>
#include <filesystem>
#include <utility>

#include "Toolkit/MainExecutor.hpp"
#include "Toolkit/SpawnOnMainExecutor.hpp"

namespace veltrin {

std::shared_ptr<AppLifecycleDelegate> AppLifecycleDelegate::make(MainExecutor& executor) {
    return std::shared_ptr<AppLifecycleDelegate>(new AppLifecycleDelegate(executor));
}

std::string AppLifecycleDelegate::documentKey(const PairingDocumentURL& url) {
    if (!url.isFileURL()) return url.text();
    return PairingDocumentURL::file(std::filesystem::path(url.path).lexically_normal().generic_string()).text();
}

void AppLifecycleDelegate::install(Installation installation) {
    stopAction_ = std::move(installation.stopAction);
    reply_ = std::move(installation.reply);
    openPairingDocument_ = std::move(installation.openPairingDocument);
    std::vector<PairingDocumentURL> buffered = std::move(pendingOpenURLs_);
    pendingOpenURLs_.clear();
    deliverBatch(std::move(buffered));
}

void AppLifecycleDelegate::receiveOpenURL(const PairingDocumentURL& url) {
    const std::string key = documentKey(url);
    if (completedOpenURLKeys_.contains(key)) return;
    if (!inFlightOpenURLKeys_.insert(key).second) return;
    if (openPairingDocument_) {
        deliver(url);
    } else {
        pendingOpenURLs_.push_back(url);
    }
}

bool AppLifecycleDelegate::openFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (path.empty() || path.find('\0') != std::string::npos) continue;
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(path, error);
        if (error) continue;
        receiveOpenURL(PairingDocumentURL::file(absolute.string()));
    }
    return true;
}

AppLifecycleDelegate::TerminateReply AppLifecycleDelegate::applicationShouldTerminate() {
    if (terminationStarted_) return TerminateReply::later;
    terminationStarted_ = true;
    spawnOnMainExecutor(executor_, terminationTask(stopAction_, reply_));
    return TerminateReply::later;
}

void AppLifecycleDelegate::deliver(PairingDocumentURL url) {
    spawnOnMainExecutor(executor_, deliveryTask(weak_from_this(), std::move(url)));
}

void AppLifecycleDelegate::deliverBatch(std::vector<PairingDocumentURL> urls) {
    if (urls.empty()) return;
    spawnOnMainExecutor(executor_, batchTask(weak_from_this(), std::move(urls)));
}

asio::awaitable<bool> AppLifecycleDelegate::runDelivery(std::weak_ptr<AppLifecycleDelegate> weakSelf,
                                                         PairingDocumentURL url) {
    OpenPairingDocument target;
    {
        auto self = weakSelf.lock();
        if (!self) co_return false;
        target = self->openPairingDocument_;
    }
    const std::string key = documentKey(url);
    bool imported = false;
    // A failure is dropped here: the model reports it.
    if (target) imported = co_await target(std::move(url));
    auto self = weakSelf.lock();
    if (!self) co_return false;
    self->inFlightOpenURLKeys_.erase(key);
    if (imported) self->completedOpenURLKeys_.insert(key);
    co_return true;
}

asio::awaitable<void> AppLifecycleDelegate::deliveryTask(std::weak_ptr<AppLifecycleDelegate> weakSelf,
                                                         PairingDocumentURL url) {
    co_await runDelivery(std::move(weakSelf), std::move(url));
}

asio::awaitable<void> AppLifecycleDelegate::batchTask(std::weak_ptr<AppLifecycleDelegate> weakSelf,
                                                      std::vector<PairingDocumentURL> urls) {
    for (PairingDocumentURL& url : urls) {
        if (!co_await runDelivery(weakSelf, std::move(url))) co_return;
    }
}

asio::awaitable<void> AppLifecycleDelegate::terminationTask(StopAction stopAction, Reply reply) {
    // A stop that timed out or failed is recorded by the runtime; the quit goes on.
    if (stopAction) co_await stopAction();
    if (reply) reply(true);
}

}  // namespace veltrin
