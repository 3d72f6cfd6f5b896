#include "ArbiterCore/Arbiter.hpp"

#include <algorithm>
#include <utility>

namespace veltrin {

namespace {

// Margin the host-minus-satellite score must clear for a re-arm sample to have a direction.
constexpr double rearmDirectionMargin = 0.2;

}  // namespace

Arbiter::Arbiter(ArbiterConfig config) : config_(config) {}

bool Arbiter::isFresh(const std::optional<EyeReport>& report, double nowMs) const {
    // A NaN age compares false every way: neither fresh, late nor stale.
    return report && report->cameraOperational && nowMs - report->sampleAtMs <= config_.freshScoreMs;
}

bool Arbiter::isLate(const std::optional<EyeReport>& report, double nowMs) const {
    if (!report || !report->cameraOperational) return false;
    const double age = nowMs - report->sampleAtMs;
    return age > config_.freshScoreMs && age <= config_.staleScoreMs;
}

bool Arbiter::isStale(const std::optional<EyeReport>& report, double nowMs) const {
    return report && report->cameraOperational && nowMs - report->sampleAtMs > config_.staleScoreMs;
}

std::optional<Arbiter::Failure> Arbiter::checkFailure(const ArbiterInput& input) const {
    if (!input.linkAlive) return Failure{ArbiterSafetyCause::linkUnavailable, "fallo: enlace caído"};
    if (!input.hostReady)
        return Failure{ArbiterSafetyCause::hostNotReady, "fallo: host no listo (calibración/agente)"};
    if (!input.satelliteReady)
        return Failure{ArbiterSafetyCause::satelliteNotReady, "fallo: satélite no listo (sesión/permisos)"};
    if (isStale(input.host, input.nowMs))
        return Failure{ArbiterSafetyCause::staleHostScore,
                       "fallo: score caducado (" + std::string(rawValue(Owner::host)) + ")"};
    if (isStale(input.satellite, input.nowMs))
        return Failure{ArbiterSafetyCause::staleSatelliteScore,
                       "fallo: score caducado (" + std::string(rawValue(Owner::satellite)) + ")"};
    const auto delivering = [&](const std::optional<EyeReport>& r) {
        return isFresh(r, input.nowMs) || isLate(r, input.nowMs);
    };
    if (!delivering(input.host) && !delivering(input.satellite))
        return Failure{ArbiterSafetyCause::camerasUnavailable, "fallo: sin cámaras operativas"};
    return std::nullopt;
}

ArbiterDecision Arbiter::step(const ArbiterInput& input) {
    const double now = input.nowMs;

    // 1. Failures: input goes to the host and re-arming is required.
    const std::optional<Failure> failure = checkFailure(input);
    bool switched = false;
    if (failure) {
        candidate_.reset();
        candidateSinceMs_.reset();
        switched = owner_ == Owner::satellite;
        owner_ = Owner::host;
        failed_ = true;
        failedAtMs_ = now;
        rearmCount_ = 0;
        lastRearmSampleAtMs_ = -1;
        rearmDirection_.reset();
    }

    // 2. Safety flags override everything for this step but start no re-arming by themselves.
    std::optional<std::pair<ArbiterSafetyCause, std::string>> safety;
    if (input.hostSecureInput) {
        safety = {ArbiterSafetyCause::secureInput, "entrada segura activa"};
    } else if (input.hostLocked) {
        safety = {ArbiterSafetyCause::hostLocked, "host bloqueado"};
    } else if (input.satelliteLocked) {
        safety = {ArbiterSafetyCause::satelliteLocked, "satélite bloqueado"};
    }
    if (safety) {
        std::string reason = safety->second;
        if (failure) {
            reason += "; " + failure->text;
        } else {
            candidate_.reset();
            candidateSinceMs_.reset();
            switched = owner_ == Owner::satellite;
            owner_ = Owner::host;
        }
        return ArbiterDecision{Owner::host, switched, std::nullopt, std::move(reason),
                               ArbiterDecisionCause::safetyFallback(safety->first)};
    }

    // 3. A failure alone.
    if (failure) {
        return ArbiterDecision{Owner::host, switched, std::nullopt, failure->text,
                               ArbiterDecisionCause::safetyFallback(failure->cause)};
    }

    // A late report says nothing new, and the other computer's alone must not decide: hold everything.
    if (isLate(input.host, now) || isLate(input.satellite, now)) {
        if (failed_) {
            return ArbiterDecision{owner_, false, std::nullopt,
                                   "rearmando (" + std::to_string(rearmCount_) + "/" +
                                       std::to_string(config_.rearmSamples) + "): muestra tardía",
                                   ArbiterDecisionCause::rearming()};
        }
        return observation("muestra tardía: mantener");
    }

    // Only fresh reports are usable from here on.
    std::optional<EyeReport> host = isFresh(input.host, now) ? input.host : std::nullopt;
    std::optional<EyeReport> satellite = isFresh(input.satellite, now) ? input.satellite : std::nullopt;

    // 4. Re-arming.
    if (failed_) {
        if (std::optional<ArbiterDecision> pending = rearm(host, satellite)) return *pending;
    }

    return decide(input, host, satellite);
}

std::optional<ArbiterDecision> Arbiter::rearm(const std::optional<EyeReport>& host,
                                              const std::optional<EyeReport>& satellite) {
    auto rearming = [this](std::string reason) {
        return ArbiterDecision{owner_, false, std::nullopt, std::move(reason), ArbiterDecisionCause::rearming()};
    };
    auto progress = [this] {
        return "rearmando (" + std::to_string(rearmCount_) + "/" + std::to_string(config_.rearmSamples) + ")";
    };

    if (!host && !satellite) {
        rearmCount_ = 0;
        rearmDirection_.reset();
        return rearming("rearmando: sin evidencia utilizable");
    }

    double newest = host ? host->sampleAtMs : satellite->sampleAtMs;
    if (host && satellite) newest = std::max(host->sampleAtMs, satellite->sampleAtMs);
    if (!(newest > failedAtMs_ && newest > lastRearmSampleAtMs_)) {
        return rearming(progress() + ": sin muestra nueva");
    }
    lastRearmSampleAtMs_ = newest;

    auto confident = [this](const std::optional<EyeReport>& r) {
        return !r || r->confidence >= config_.minSwitchConfidence;  // NaN is not confident
    };
    if (!confident(host) || !confident(satellite)) {
        rearmCount_ = 0;
        rearmFirstSampleAtMs_ = 0;
        rearmDirection_.reset();
        return rearming("rearmando: muestra nueva con confianza baja");
    }

    if (rearmCount_ == 0 || newest - rearmFirstSampleAtMs_ > config_.rearmWindowMs) {
        rearmCount_ = 0;
        rearmFirstSampleAtMs_ = newest;
    }
    const double hostScore = host ? host->score : 0;
    const double d = satellite ? hostScore - satellite->score : hostScore;
    const int direction = d > rearmDirectionMargin ? 1 : (-d > rearmDirectionMargin ? -1 : 0);
    if (rearmDirection_ && *rearmDirection_ != direction) {
        // A change of direction starts a new run, and the new run's window starts with it,
        // exactly as when the window runs out.
        rearmCount_ = 0;
        rearmFirstSampleAtMs_ = newest;
    }
    rearmDirection_ = direction;
    rearmCount_ += 1;

    if (rearmCount_ >= config_.rearmSamples) {
        failed_ = false;
        rearmDirection_.reset();
        presentSinceMs_.reset();
        return std::nullopt;
    }
    return rearming(progress());
}

ArbiterDecision Arbiter::observation(std::string reason) const {
    return ArbiterDecision{owner_, false, std::nullopt, std::move(reason), ArbiterDecisionCause::observation()};
}

ArbiterDecision Arbiter::decide(const ArbiterInput& input, const std::optional<EyeReport>& host,
                                const std::optional<EyeReport>& satellite) {
    const double now = input.nowMs;

    // 5. Presence.
    const bool present = (host && host->confidence >= config_.presenceConfidence) ||
                         (satellite && satellite->confidence >= config_.presenceConfidence);
    if (!present) {
        presentSinceMs_.reset();
        if (!absentSinceMs_) absentSinceMs_ = now;
        if (now - *absentSinceMs_ >= config_.absenceTimeoutMs && !isAbsent_) {
            isAbsent_ = true;
            candidate_.reset();
            const bool switched = owner_ == Owner::satellite;
            owner_ = Owner::host;
            return ArbiterDecision{owner_, switched, std::nullopt,
                                   switched ? "ausente: anclado a host" : "ausente",
                                   ArbiterDecisionCause::safetyFallback(ArbiterSafetyCause::userAbsent)};
        }
        return observation("sin presencia");
    }
    absentSinceMs_.reset();
    if (!presentSinceMs_) presentSinceMs_ = now;
    if (isAbsent_) {
        if (now - *presentSinceMs_ >= config_.presenceStableMs) {
            isAbsent_ = false;
        } else {
            return observation("presencia aún no estable");
        }
    }

    // 6. Ping-pong freeze.
    if (now < frozenUntilMs_) {
        candidate_.reset();
        return observation("congelado por ping-pong");
    }

    // 7. Target and hysteresis.
    const std::optional<Owner> target = desiredTarget(host, satellite);
    if (!target) {
        candidate_.reset();
        candidateSinceMs_.reset();
        return observation("ambigüedad/neutro: mantener");
    }
    if (*target == owner_) {
        candidate_.reset();
        candidateSinceMs_.reset();
        return observation("señal coincide con propietario");
    }
    double hysteresis = config_.baseHysteresisMs;
    if (input.msSinceLastKeyEvent < config_.typingAnchorMs) hysteresis *= config_.typingHysteresisMultiplier;

    const std::string targetName(rawValue(*target));
    if (candidate_ == target && candidateSinceMs_ && now - *candidateSinceMs_ >= hysteresis) {
        const double latency = now - *candidateSinceMs_;
        owner_ = *target;
        candidate_.reset();
        candidateSinceMs_.reset();
        switchTimes_.push_back(now);
        std::erase_if(switchTimes_, [&](double t) { return now - t > config_.pingPongWindowMs; });
        if (std::ssize(switchTimes_) >= config_.pingPongMaxSwitches) {
            frozenUntilMs_ = now + config_.freezeMs;
            switchTimes_.clear();
        }
        return ArbiterDecision{owner_, true, latency, "mirada sostenida", ArbiterDecisionCause::gazeSwitch()};
    }
    if (candidate_ == target) return observation("candidato " + targetName + " en histéresis");
    candidate_ = target;
    candidateSinceMs_ = now;
    return observation("candidato " + targetName + " iniciado");
}

std::optional<Owner> Arbiter::desiredTarget(const std::optional<EyeReport>& host,
                                            const std::optional<EyeReport>& satellite) const {
    // Every comparison is written so that a NaN makes it fail.
    if ((host ? host->neutralScore : 0.0) >= config_.neutralVetoFraction) return std::nullopt;
    if ((satellite ? satellite->neutralScore : 0.0) >= config_.neutralVetoFraction) return std::nullopt;

    auto alone = [this](const EyeReport& r) {
        return r.confidence >= config_.minSwitchConfidence && r.score >= config_.oneEyeHighThreshold;
    };
    if (host && !satellite) return alone(*host) ? std::optional(Owner::host) : std::nullopt;
    if (satellite && !host) return alone(*satellite) ? std::optional(Owner::satellite) : std::nullopt;
    if (!host && !satellite) return std::nullopt;

    if (!(host->confidence >= config_.minSwitchConfidence && satellite->confidence >= config_.minSwitchConfidence))
        return std::nullopt;
    if (satellite->score >= config_.highThreshold && host->score <= config_.lowThreshold) return Owner::satellite;
    if (host->score >= config_.highThreshold && satellite->score <= config_.lowThreshold) return Owner::host;
    return std::nullopt;
}

void Arbiter::beginFreshEvidenceRearm(double nowMs) {
    owner_ = Owner::host;
    failed_ = true;
    failedAtMs_ = nowMs;
    rearmCount_ = 0;
    lastRearmSampleAtMs_ = -1;
    rearmFirstSampleAtMs_ = 0;
    rearmDirection_.reset();
    candidate_.reset();
    candidateSinceMs_.reset();
    absentSinceMs_.reset();
    presentSinceMs_.reset();
    isAbsent_ = false;
}

}  // namespace veltrin
