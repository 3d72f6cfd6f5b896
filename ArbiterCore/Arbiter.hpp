#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ArbiterCore/ArbiterConfig.hpp"
#include "ArbiterCore/ArbiterDecision.hpp"
#include "ArbiterCore/ArbiterInput.hpp"
#include "ArbiterCore/Owner.hpp"

namespace veltrin {

// Decides, once per host tick, which computer owns the keyboard and mouse.
//
// Any failure of the link, of readiness or of camera evidence puts input on the host and demands
// a run of fresh, confident, consistent samples before deciding again (re-arming). Evidence that
// comes late (a busy machine) but still comes holds the owner instead of failing. A user
// who leaves the camera's view keeps input on the host. A switch needs one computer clearly looking at
// its own screens while the other clearly does not, held for a hysteresis time that is longer
// while the user types; too many switches in a short window freeze the owner.
//
// Pure state machine: time comes in with every input, nothing is read from a clock. Not
// thread-safe; the runtime calls it from the main thread only.
class Arbiter {
public:
    explicit Arbiter(ArbiterConfig config = ArbiterConfig{});

    Arbiter(const Arbiter&) = delete;
    Arbiter& operator=(const Arbiter&) = delete;

    const ArbiterConfig& config() const { return config_; }
    Owner owner() const { return owner_; }

    bool readyForMeasurement() const { return !failed_ && !isAbsent_; }
    bool isRearming() const { return failed_; }
    bool isUserAbsent() const { return isAbsent_; }

    // One decision; changes the arbiter's state.
    ArbiterDecision step(const ArbiterInput& input);

    // Puts input on the host and demands a fresh run of evidence before the next decision.
    // The switch history and a running freeze are kept.
    void beginFreshEvidenceRearm(double nowMs);

private:
    struct Failure {
        ArbiterSafetyCause cause;
        std::string text;
    };

    bool isFresh(const std::optional<EyeReport>& report, double nowMs) const;
    bool isLate(const std::optional<EyeReport>& report, double nowMs) const;
    bool isStale(const std::optional<EyeReport>& report, double nowMs) const;
    std::optional<Failure> checkFailure(const ArbiterInput& input) const;
    // Re-arming; nothing when the run is complete and the step goes on deciding.
    std::optional<ArbiterDecision> rearm(const std::optional<EyeReport>& host,
                                         const std::optional<EyeReport>& satellite);
    ArbiterDecision decide(const ArbiterInput& input, const std::optional<EyeReport>& host,
                           const std::optional<EyeReport>& satellite);
    std::optional<Owner> desiredTarget(const std::optional<EyeReport>& host,
                                       const std::optional<EyeReport>& satellite) const;
    ArbiterDecision observation(std::string reason) const;

    ArbiterConfig config_;
    Owner owner_ = Owner::host;

    bool failed_ = false;
    double failedAtMs_ = 0;
    int rearmCount_ = 0;
    double lastRearmSampleAtMs_ = -1;
    double rearmFirstSampleAtMs_ = 0;
    std::optional<int> rearmDirection_;

    std::optional<Owner> candidate_;
    std::optional<double> candidateSinceMs_;

    std::vector<double> switchTimes_;
    double frozenUntilMs_ = -1;

    std::optional<double> absentSinceMs_;
    std::optional<double> presentSinceMs_;
    bool isAbsent_ = false;
};

}  // namespace veltrin
