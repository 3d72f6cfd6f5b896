#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "GazeCore/CalibrationLayout.hpp"
#include "GazeCore/CalibrationPlan.hpp"
#include "PeerLink/DiscoveredPeer.hpp"
#include "VeltrinRovoriApp/AppError.hpp"
#include "VeltrinRovoriApp/CameraChoice.hpp"
#include "VeltrinRuntime/Configuration/OnboardingDraft.hpp"
#include "VeltrinRuntime/Permissions/PreparingControlOutcome.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// What the onboarding wizard asks of the runtime. `expected` is always the draft the
// person acted on. Awaited on the main executor; a failure is the runtime's or the
// action's own error, in an AppError.
class OnboardingRuntimeActing {
public:
    using Result = std::expected<void, AppError>;
    using DraftResult = std::expected<OnboardingDraft, AppError>;

    virtual ~OnboardingRuntimeActing() = default;

    virtual asio::awaitable<DraftResult> setRole(RuntimeRole role, OnboardingDraft expected) = 0;
    virtual asio::awaitable<DraftResult> changePeer(OnboardingDraft expected) = 0;
    virtual asio::awaitable<void> continueLocalNetworkSetup() = 0;
    virtual asio::awaitable<DraftResult> ensureHostInvitation(OnboardingDraft expected) = 0;
    // `endpoint` is the discovered service's, as the browser gave it.
    virtual asio::awaitable<DraftResult> selectDiscoveredEndpoint(ServiceEndpoint endpoint, std::string displayName,
                                                                  OnboardingDraft expected) = 0;
    virtual asio::awaitable<DraftResult> useManualAddress(std::string host, std::uint16_t port,
                                                          OnboardingDraft expected) = 0;
    virtual asio::awaitable<DraftResult> selectCamera(std::string id, OnboardingDraft expected) = 0;
    virtual asio::awaitable<std::expected<std::vector<CameraChoice>, AppError>> prepareCamera(
        OnboardingDraft expected) = 0;
    virtual asio::awaitable<std::expected<CalibrationLayout, AppError>> prepareCalibrationLayout(
        OnboardingDraft expected) = 0;
    virtual asio::awaitable<Result> beginCalibration(CalibrationPlan plan, OnboardingDraft expected) = 0;
    virtual asio::awaitable<Result> confirmCalibrationTarget(std::string id, OnboardingDraft expected) = 0;
    virtual asio::awaitable<Result> cancelCalibration(OnboardingDraft expected) = 0;
    virtual asio::awaitable<Result> cancelOnboarding(OnboardingDraft expected) = 0;
    virtual asio::awaitable<PreparingControlOutcome> prepareInputControl(OnboardingDraft expectedDraft) = 0;
};

}  // namespace veltrin
