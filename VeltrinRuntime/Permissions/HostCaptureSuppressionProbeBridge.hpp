#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/OneShotValue.hpp"
#include "VeltrinRuntime/Permissions/HostCaptureSuppressionProviding.hpp"
#include "VeltrinRuntime/RuntimeInputHotPath.hpp"

namespace veltrin {

// The slot through which the permission service reaches the host's capture probe. The runtime
// installs a handler when it is built and uninstalls it with the generation it got when it
// stops. A probe overtaken by an uninstall, a reinstall or an invalidation gives
// `error(operationCancelled)` at once and its handler's task is cancelled (the runtime's
// handler then cancels the hot path's probe). Generations step past the largest value to 1.
// The handler runs with no lock held. Any thread may call any operation.
class HostCaptureSuppressionProbeBridge final : public HostCaptureSuppressionProviding {
public:
    using Handler = std::function<asio::awaitable<InputCapabilityStatus>(TaskCancellation)>;

    // The runtime's handler: the hot path's capture probe, whose handle a cancelled task
    // cancels; `error(operationCancelled)` once the hot path no longer exists.
    static Handler hotPathHandler(std::weak_ptr<RuntimeInputHotPath> hotPath);

    std::uint64_t install(Handler handler);
    void uninstall(std::uint64_t generation);
    void invalidate();
    asio::awaitable<InputCapabilityStatus> checkCaptureSuppression() override;

    std::uint64_t generationForTesting() const;
    void setGenerationForTesting(std::uint64_t generation);

private:
    struct Probe {
        TaskCancellation cancellation;
        std::shared_ptr<OneShotValue<InputCapabilityStatus>> result;
    };

    static asio::awaitable<InputCapabilityStatus> runHotPathProbe(std::weak_ptr<RuntimeInputHotPath> hotPath,
                                                                  TaskCancellation task);
    // Under the lock: the next generation, dropping the handler; the overtaken probes.
    std::vector<Probe> advanceLocked();
    static void overtake(std::vector<Probe> probes);

    mutable std::mutex lock_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<const Handler> handler_;
    std::vector<Probe> running_;
};

}  // namespace veltrin
