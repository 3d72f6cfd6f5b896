#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VeltrinRovoriApp/MainTimerScheduling.hpp"
#include "VeltrinRovoriApp/SecretPasteboard.hpp"

namespace veltrin {

// Puts a secret text on the clipboard and clears it again after 60000 ms, unless the
// clipboard changed meanwhile. One clean-up at a time: a new copy replaces the pending one.
// Lives on the main executor.
class ClipboardSecretCleaner : public std::enable_shared_from_this<ClipboardSecretCleaner> {
public:
    static constexpr double cleanupDelayMs = 60000;

    static std::shared_ptr<ClipboardSecretCleaner> make(std::shared_ptr<SecretPasteboard> pasteboard,
                                                        std::shared_ptr<ClipboardCleanupScheduling> scheduler);

    // Whether the clipboard took the text (when not, it is left cleared).
    bool copy(const std::string& text);

    bool hasPendingCleanup() const { return cleanupToken_ != nullptr; }

private:
    ClipboardSecretCleaner(std::shared_ptr<SecretPasteboard> pasteboard,
                           std::shared_ptr<ClipboardCleanupScheduling> scheduler);
    void cleanUp(std::int64_t expectedChangeCount, const std::string& text);

    std::shared_ptr<SecretPasteboard> pasteboard_;
    std::shared_ptr<ClipboardCleanupScheduling> scheduler_;
    std::unique_ptr<ClipboardCleanupToken> cleanupToken_;
};

}  // namespace veltrin
