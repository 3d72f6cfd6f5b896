#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace veltrin {

class StoredAuthorityFence;

// A reservation from a `StoredAuthorityFence`: current while the fence still holds the
// generation it was reserved at. Currency is read from the fence every time, under its
// mutex; the ticket keeps no flag. Copied freely.
class StoredAuthorityTicket {
public:
    StoredAuthorityTicket(std::shared_ptr<StoredAuthorityFence> fence, std::uint64_t generation)
        : fence_(std::move(fence)), generation_(generation) {}

    bool isCurrent() const;
    // Advances the fence by one while this ticket is still current; a stale ticket leaves the
    // fence, and so any newer ticket, alone.
    void invalidate() const;

    const std::shared_ptr<StoredAuthorityFence>& fence() const { return fence_; }
    std::uint64_t generation() const { return generation_; }

private:
    std::shared_ptr<StoredAuthorityFence> fence_;
    std::uint64_t generation_;
};

// The runtime's one counter of link-configuration authority. Each link configuration is
// built under a ticket reserved here; reserving a new one makes every earlier ticket stale,
// so a discarded configuration can neither hand out nor commit a credential. The mutex guards
// only the counter and is held for one read or step; it may be taken under the configuration
// coordinator's lock, never the other way round. The counter wraps from 2^64 - 1 to 0.
class StoredAuthorityFence : public std::enable_shared_from_this<StoredAuthorityFence> {
public:
    // A fence at generation 0; `generation` other than 0 lets tests start near the wrap.
    static std::shared_ptr<StoredAuthorityFence> make(std::uint64_t generation = 0) {
        return std::shared_ptr<StoredAuthorityFence>(new StoredAuthorityFence(generation));
    }

    StoredAuthorityFence(const StoredAuthorityFence&) = delete;
    StoredAuthorityFence& operator=(const StoredAuthorityFence&) = delete;

    // Advances the generation and returns a ticket holding the new value.
    StoredAuthorityTicket reserve();
    std::uint64_t generation() const;
    // Advances the generation only while it still equals `generation`.
    void invalidate(std::uint64_t generation);

private:
    explicit StoredAuthorityFence(std::uint64_t generation) : generation_(generation) {}

    mutable std::mutex lock_;
    std::uint64_t generation_;
};

}  // namespace veltrin
