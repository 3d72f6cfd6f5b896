#include "VeltrinRuntime/Configuration/StoredAuthorityFence.hpp"

namespace veltrin {

bool StoredAuthorityTicket::isCurrent() const { return fence_->generation() == generation_; }

void StoredAuthorityTicket::invalidate() const { fence_->invalidate(generation_); }

StoredAuthorityTicket StoredAuthorityFence::reserve() {
    std::uint64_t reserved = 0;
    {
        std::lock_guard guard(lock_);
        reserved = ++generation_;  // unsigned: wraps to 0
    }
    return StoredAuthorityTicket(shared_from_this(), reserved);
}

std::uint64_t StoredAuthorityFence::generation() const {
    std::lock_guard guard(lock_);
    return generation_;
}

void StoredAuthorityFence::invalidate(std::uint64_t generation) {
    std::lock_guard guard(lock_);
    if (generation_ == generation) ++generation_;
}

}  // namespace veltrin
