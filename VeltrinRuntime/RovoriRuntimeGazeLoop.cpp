// Not built yet: these operations keep the runtime compiling and do nothing.
#include "VeltrinRuntime/RovoriRuntime.hpp"

namespace veltrin {

void RovoriRuntime::handleCameraSample(const std::optional<PoseSample>&, double, double) {}

void RovoriRuntime::recordAcceptedFrame(double) {}

void RovoriRuntime::resetGazeState() {}

void RovoriRuntime::satelliteTick() {}

GazeReport RovoriRuntime::makeSatelliteReport(double, bool) { return GazeReport{}; }

asio::awaitable<void> RovoriRuntime::publishSatelliteNotReady(double) { co_return; }

void RovoriRuntime::handleReport(const GazeReport&, double) {}

void RovoriRuntime::scheduleRemoteHealthExpiry(const RemoteHealthState&) {}

void RovoriRuntime::cancelRemoteHealthExpiry() {}

void RovoriRuntime::handleLinkState(bool, std::uint64_t) {}

}  // namespace veltrin
