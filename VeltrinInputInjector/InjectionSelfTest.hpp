#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "LeaseModel/ContinuousTimeSource.hpp"
#include "VeltrinInputInjector/InjectionSelfTestBackend.hpp"
#include "VeltrinInputInjector/InjectionSelfTestTypes.hpp"
#include "VeltrinInputInjector/InjectorNonceSource.hpp"

namespace veltrin {

// The request service's way to run the delivery self-test.
class InjectorServiceSelfTesting {
public:
    virtual ~InjectorServiceSelfTesting() = default;
    virtual InjectionSelfTestResult run(bool requestPermissionIfNeeded) = 0;
};

// Proves that events the helper posts reach the system's event stream: one
// marked, zero-motion probe at the pointer's position must be seen, unchanged,
// within the probe time-out. The injection core is held in its self-testing phase
// by a permit meanwhile, so no lease is armed and nothing else is posted around
// the probe; the outcome handed back with the permit settles the core's recovery.
//
// run() blocks its caller for up to the probe time-out; a second run while one is
// under way answers failed(busy) at once. No lock is held while calling out.
class InjectionSelfTest final : public InjectorServiceSelfTesting {
public:
    static constexpr std::uint64_t maximumFreshnessNanoseconds = 300'000'000'000;  // 300 s
    static constexpr std::uint64_t defaultProbeTimeoutNanoseconds = 250'000'000;   // 250 ms
    static constexpr std::size_t maximumObservations = 64;

    // A probe time-out outside 1 ns ... 1 s is a programming error that stops the process.
    InjectionSelfTest(std::shared_ptr<const ContinuousTimeSource> clock,
                      std::shared_ptr<InjectionSelfTestExclusionGate> gate,
                      std::shared_ptr<InjectionSelfTestBackend> backend, std::shared_ptr<InjectorNonceSource> nonceSource,
                      std::uint64_t probeTimeoutNanoseconds = defaultProbeTimeoutNanoseconds);

    InjectionSelfTestResult run(bool requestPermissionIfNeeded) override;
    // How old the last pass is at `at`, or now when no instant is given.
    InjectionSelfTestFreshness freshness(std::optional<ContinuousInstant> at = std::nullopt) const;

private:
    // The outcome of one permitted attempt: the completion time of a pass, or the failure.
    std::variant<ContinuousInstant, InjectionSelfTestFailure> attempt(bool requestPermissionIfNeeded);
    InjectionSelfTestResult answer(InjectionSelfTestResult result);

    mutable std::mutex stateLock_;
    const std::shared_ptr<const ContinuousTimeSource> clock_;
    const std::shared_ptr<InjectionSelfTestExclusionGate> gate_;
    const std::shared_ptr<InjectionSelfTestBackend> backend_;
    const std::shared_ptr<InjectorNonceSource> nonceSource_;
    const std::uint64_t probeTimeoutNanoseconds_;
    bool running_ = false;
    std::optional<ContinuousInstant> lastSuccessAt_;
};

}  // namespace veltrin
