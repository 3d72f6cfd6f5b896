#pragma once

#include <mutex>

namespace veltrin {

// Marks one connection attempt. Shared by the link and the pairing layer, which
// refuse late work (configuration lookup, credential preparation, peer commit)
// once the attempt has been abandoned. Current from creation until invalidated;
// never current again.
class HandshakeAttemptTicket {
public:
    HandshakeAttemptTicket() = default;
    HandshakeAttemptTicket(const HandshakeAttemptTicket&) = delete;
    HandshakeAttemptTicket& operator=(const HandshakeAttemptTicket&) = delete;

    bool isCurrent() const {
        std::lock_guard lock(lock_);
        return current_;
    }

    // Idempotent.
    void invalidate() {
        std::lock_guard lock(lock_);
        current_ = false;
    }

private:
    mutable std::mutex lock_;
    bool current_ = true;
};

}  // namespace veltrin
