// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntime.hpp"

#include "Toolkit/DetachedTaskPool.hpp"

namespace veltrin {

// One write; on a refusal a reload, and one more write onto the stored record when the
// invalidation still applies to it. Store errors are dropped: the configuration returned says
// what holds (without calibration: durable; else what is stored, or the argument when nothing
// better is known).
asio::awaitable<ActiveConfig> RovoriRuntime::invalidateActiveCalibrationDurably(ActiveConfig replacing) {
    if (!replacing.calibration || !configurationManager) co_return replacing;
    std::shared_ptr<RuntimeConfigurationManaging> manager = configurationManager;
    // Each store call borrows the coroutine's locals; the closures are named before they are
    // awaited (GCC 12 mishandles owning captures built inside a co_await).
    const auto load = [&manager] { return manager->loadActiveConfiguration(); };

    const auto invalidateGiven = [&manager, &replacing] { return manager->invalidateActiveCalibration(replacing); };
    RuntimeConfigurationManaging::Result<ActiveConfig> first = co_await runDetached(invalidateGiven);
    if (first) co_return std::move(*first);

    RuntimeConfigurationManaging::Result<std::optional<ActiveConfig>> reload = co_await runDetached(load);
    if (!reload || !*reload) co_return replacing;
    ActiveConfig stored = std::move(**reload);
    if (!stored.calibration) co_return stored;
    if (!canRebaseCalibrationInvalidation(replacing, stored)) co_return stored;

    const auto invalidateStored = [&manager, &stored] { return manager->invalidateActiveCalibration(stored); };
    RuntimeConfigurationManaging::Result<ActiveConfig> second = co_await runDetached(invalidateStored);
    if (second) co_return std::move(*second);

    RuntimeConfigurationManaging::Result<std::optional<ActiveConfig>> lastReload = co_await runDetached(load);
    if (!lastReload || !*lastReload) co_return stored;
    co_return std::move(**lastReload);
}

bool RovoriRuntime::sameActiveConfigurationLineage(const ActiveConfig& first, const ActiveConfig& second) {
    return first.schemaVersion == second.schemaVersion && first.role == second.role &&
           first.peerHost == second.peerHost && first.port == second.port && first.cameraID == second.cameraID &&
           first.credentialID == second.credentialID && first.committedDraftID == second.committedDraftID &&
           (!first.expectedPeerID || first.expectedPeerID == second.expectedPeerID);
}

bool RovoriRuntime::canRebaseCalibrationInvalidation(const ActiveConfig& from, const ActiveConfig& onto) {
    return from.calibration == onto.calibration && sameActiveConfigurationLineage(from, onto);
}

}  // namespace veltrin
