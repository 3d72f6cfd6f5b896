#include "HeapUse.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

// Every block carries its size in a 16-byte header, so unsized deletes can account for it.
void* countedAllocate(std::size_t size) noexcept {
    void* block = std::malloc(size + 16);
    if (!block) return nullptr;
    *static_cast<std::size_t*>(block) = size;
    const std::size_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return static_cast<char*>(block) + 16;
}

void countedFree(void* p) noexcept {
    if (!p) return;
    void* block = static_cast<char*>(p) - 16;
    live.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = countedAllocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedFree(p); }

namespace veltrin::test {

std::size_t liveHeapBytes() { return live.load(std::memory_order_relaxed); }

HeapPeak::HeapPeak() : base_(live.load(std::memory_order_relaxed)) { peak.store(base_, std::memory_order_relaxed); }

std::size_t HeapPeak::bytes() const { return peak.load(std::memory_order_relaxed) - base_; }

}  // namespace veltrin::test
