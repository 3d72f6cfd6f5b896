#include "Toolkit/DetachedTaskPool.hpp"

namespace veltrin {

asio::thread_pool& detachedTaskPool() {
    // Enough threads that a few blocking store calls never starve a deadline's timer side.
    static asio::thread_pool pool(4);
    return pool;
}

}  // namespace veltrin
