#pragma once

#include <mutex>
#include <vector>

#include "VeltrinRuntime/RuntimeBootstrapOperation.hpp"

namespace veltrin {

// Records each step of start-up preparation as it completes, so the order can be observed.
class RuntimeBootstrapTrace {
public:
    void append(RuntimeBootstrapOperation operation) {
        std::lock_guard guard(lock_);
        operations_.push_back(operation);
    }
    std::vector<RuntimeBootstrapOperation> operations() const {
        std::lock_guard guard(lock_);
        return operations_;
    }

private:
    mutable std::mutex lock_;
    std::vector<RuntimeBootstrapOperation> operations_;
};

}  // namespace veltrin
