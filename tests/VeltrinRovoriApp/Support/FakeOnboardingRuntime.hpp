#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.hpp"
#include "VeltrinRovoriApp/OnboardingRuntimeActing.hpp"

namespace veltrin::test_support {

// The wizard's runtime operations as the test scripts them: every call recorded by name with
// the draft it expected; with `holding`, each call waits at a gate of its own (in call
// order) until the test opens it. After the gate `beforeReturn` runs (to publish a snapshot
// as the runtime would), then the call ends with `failure` when set, else with its value:
// `returnedDraft`, or the expected draft unchanged.
class FakeOnboardingRuntime final : public OnboardingRuntimeActing {
public:
    asio::awaitable<DraftResult> setRole(RuntimeRole role, OnboardingDraft expected) override {
        roles.push_back(role);
        co_return co_await draftCall("setRole", std::move(expected));
    }
    asio::awaitable<DraftResult> changePeer(OnboardingDraft expected) override {
        co_return co_await draftCall("changePeer", std::move(expected));
    }
    asio::awaitable<void> continueLocalNetworkSetup() override {
        calls.emplace_back("continueLocalNetworkSetup");
        co_return;
    }
    asio::awaitable<DraftResult> ensureHostInvitation(OnboardingDraft expected) override {
        co_return co_await draftCall("ensureHostInvitation", std::move(expected));
    }
    asio::awaitable<DraftResult> selectDiscoveredEndpoint(ServiceEndpoint endpoint, std::string displayName,
                                                          OnboardingDraft expected) override {
        endpoints.push_back(std::move(endpoint));
        displayNames.push_back(std::move(displayName));
        co_return co_await draftCall("selectDiscoveredEndpoint", std::move(expected));
    }
    asio::awaitable<DraftResult> useManualAddress(std::string host, std::uint16_t port,
                                                  OnboardingDraft expected) override {
        hosts.push_back(std::move(host));
        ports.push_back(port);
        co_return co_await draftCall("useManualAddress", std::move(expected));
    }
    asio::awaitable<DraftResult> selectCamera(std::string id, OnboardingDraft expected) override {
        cameraIDs.push_back(std::move(id));
        co_return co_await draftCall("selectCamera", std::move(expected));
    }
    asio::awaitable<std::expected<std::vector<CameraChoice>, AppError>> prepareCamera(
        OnboardingDraft expected) override {
        const auto ended = co_await call("prepareCamera", std::move(expected));
        if (!ended) co_return std::unexpected(ended.error());
        co_return cameras;
    }
    asio::awaitable<std::expected<CalibrationLayout, AppError>> prepareCalibrationLayout(
        OnboardingDraft expected) override {
        const auto ended = co_await call("prepareCalibrationLayout", std::move(expected));
        if (!ended) co_return std::unexpected(ended.error());
        co_return layout.value();
    }
    asio::awaitable<Result> beginCalibration(CalibrationPlan plan, OnboardingDraft expected) override {
        plans.push_back(std::move(plan));
        co_return co_await call("beginCalibration", std::move(expected));
    }
    asio::awaitable<Result> confirmCalibrationTarget(std::string id, OnboardingDraft expected) override {
        targetIDs.push_back(std::move(id));
        co_return co_await call("confirmCalibrationTarget", std::move(expected));
    }
    asio::awaitable<Result> cancelCalibration(OnboardingDraft expected) override {
        co_return co_await call("cancelCalibration", std::move(expected));
    }
    asio::awaitable<Result> cancelOnboarding(OnboardingDraft expected) override {
        co_return co_await call("cancelOnboarding", std::move(expected));
    }
    asio::awaitable<PreparingControlOutcome> prepareInputControl(OnboardingDraft expectedDraft) override {
        (void)co_await call("prepareInputControl", std::move(expectedDraft));
        co_return preparingOutcome;
    }

    // The gate of the n-th held call.
    Gate& gate(std::size_t n) { return gates.at(n); }

    std::vector<std::string> calls;
    std::vector<OnboardingDraft> expectedDrafts;
    std::vector<RuntimeRole> roles;
    std::vector<ServiceEndpoint> endpoints;
    std::vector<std::string> displayNames;
    std::vector<std::string> hosts;
    std::vector<std::uint16_t> ports;
    std::vector<std::string> cameraIDs;
    std::vector<CalibrationPlan> plans;
    std::vector<std::string> targetIDs;

    bool holding = false;
    std::function<void()> beforeReturn;
    std::optional<AppError> failure;
    std::optional<OnboardingDraft> returnedDraft;
    std::vector<CameraChoice> cameras;
    std::optional<CalibrationLayout> layout;
    PreparingControlOutcome preparingOutcome = PreparingControlOutcome::activated(ActiveConfig{});

private:
    asio::awaitable<Result> call(std::string name, OnboardingDraft expected) {
        calls.push_back(std::move(name));
        expectedDrafts.push_back(std::move(expected));
        if (holding) {
            Gate& held = gates.emplace_back();
            co_await held.wait();
        }
        if (beforeReturn) beforeReturn();
        if (failure) co_return std::unexpected(*failure);
        co_return Result{};
    }
    asio::awaitable<DraftResult> draftCall(std::string name, OnboardingDraft expected) {
        const OnboardingDraft unchanged = expected;
        const auto ended = co_await call(std::move(name), std::move(expected));
        if (!ended) co_return std::unexpected(ended.error());
        co_return returnedDraft.value_or(unchanged);
    }

    std::deque<Gate> gates;
};

}  // namespace veltrin::test_support
