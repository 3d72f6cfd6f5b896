#include "VeltrinRovoriApp/ClipboardSecretCleaner.hpp"

namespace veltrin {

std::shared_ptr<ClipboardSecretCleaner> ClipboardSecretCleaner::make(
    std::shared_ptr<SecretPasteboard> pasteboard, std::shared_ptr<ClipboardCleanupScheduling> scheduler) {
    return std::shared_ptr<ClipboardSecretCleaner>(new ClipboardSecretCleaner(std::move(pasteboard), std::move(scheduler)));
}

ClipboardSecretCleaner::ClipboardSecretCleaner(std::shared_ptr<SecretPasteboard> pasteboard,
                                               std::shared_ptr<ClipboardCleanupScheduling> scheduler)
    : pasteboard_(std::move(pasteboard)), scheduler_(std::move(scheduler)) {}

bool ClipboardSecretCleaner::copy(const std::string& text) {
    if (cleanupToken_) cleanupToken_->cancel();
    cleanupToken_.reset();
    pasteboard_->clearContents();
    if (!pasteboard_->writeString(text)) return false;
    const auto changeCount = pasteboard_->changeCount();
    cleanupToken_ = scheduler_->schedule(cleanupDelayMs, [weak = weak_from_this(), changeCount, text] {
        if (auto cleaner = weak.lock()) cleaner->cleanUp(changeCount, text);
    });
    return true;
}

void ClipboardSecretCleaner::cleanUp(std::int64_t expectedChangeCount, const std::string& text) {
    cleanupToken_.reset();
    if (pasteboard_->changeCount() == expectedChangeCount && pasteboard_->currentString() == text) {
        pasteboard_->clearContents();
    }
}

}  // namespace veltrin
