#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.hpp"
#include "VeltrinRovoriApp/HomeRuntimeActing.hpp"

namespace veltrin::test_support {

// The home operations as the test scripts them: every call recorded by name, each failing
// with `failure` when set; with `holding`, an operation waits at `gate` until the test opens it.
class FakeHomeRuntime final : public HomeRuntimeActing {
public:
    asio::awaitable<Result> requestInputOwner(LeaseOwner owner) override {
        owners.push_back(owner);
        co_return co_await finish("requestInputOwner");
    }
    asio::awaitable<Result> setAutomaticInputControlEnabled(bool enabled) override {
        co_return co_await finish(enabled ? "setAutomaticInputControlEnabled(true)"
                                          : "setAutomaticInputControlEnabled(false)");
    }
    asio::awaitable<void> triggerInputPanic() override {
        calls.emplace_back("triggerInputPanic");
        if (holdPanic) co_await panicGate.wait();
    }
    asio::awaitable<Result> rearmInputAfterPanic() override { co_return co_await finish("rearmInputAfterPanic"); }
    asio::awaitable<Result> updatePanicShortcut(PanicShortcutPreference p) override {
        shortcuts.push_back(p);
        co_return co_await finish("updatePanicShortcut");
    }
    asio::awaitable<void> pause() override { (void)co_await finish("pause"); }
    asio::awaitable<void> resume() override { (void)co_await finish("resume"); }
    asio::awaitable<std::expected<CalibrationLayout, AppError>> prepareActiveCalibrationLayout() override {
        auto result = co_await finish("prepareActiveCalibrationLayout");
        if (!result) co_return std::unexpected(result.error());
        co_return layout.value();
    }
    asio::awaitable<Result> beginActiveCalibration(CalibrationPlan plan) override {
        plans.push_back(std::move(plan));
        co_return co_await finish("beginActiveCalibration");
    }
    asio::awaitable<void> cancelCalibration() override { (void)co_await finish("cancelCalibration"); }
    asio::awaitable<bool> confirmCalibrationTarget(std::string) override {
        (void)co_await finish("confirmCalibrationTarget");
        co_return confirmationAccepted;
    }
    asio::awaitable<Result> markLastDecisionFalse() override { co_return co_await finish("markLastDecisionFalse"); }
    asio::awaitable<void> beginOnboarding() override { (void)co_await finish("beginOnboarding"); }
    asio::awaitable<void> forgetThisComputer(double timeoutMs) override {
        forgetTimeouts.push_back(timeoutMs);
        (void)co_await finish("forgetThisComputer");
    }

    std::vector<std::string> calls;
    std::vector<LeaseOwner> owners;
    std::vector<PanicShortcutPreference> shortcuts;
    std::vector<CalibrationPlan> plans;
    std::vector<double> forgetTimeouts;
    std::optional<AppError> failure;
    std::optional<CalibrationLayout> layout;
    bool holding = false;
    bool holdPanic = false;
    bool confirmationAccepted = true;
    Gate gate;
    Gate panicGate;

private:
    asio::awaitable<Result> finish(std::string name) {
        calls.push_back(std::move(name));
        if (holding) co_await gate.wait();
        if (failure) co_return std::unexpected(*failure);
        co_return Result{};
    }
};

}  // namespace veltrin::test_support
