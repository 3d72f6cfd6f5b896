#include "VeltrinRuntime/Input/InputAuthorityJournalTracker.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace veltrin {

namespace {

bool isSettled(const InputRuntimeState& state) {
    switch (state.transferState.kind()) {
        case InputTransferState::Case::stableHost:
        case InputTransferState::Case::stableSatellite:
        case InputTransferState::Case::pausedHost:
            return true;
        default:
            return false;
    }
}

bool isConverged(const InputRuntimeState& state) {
    return state.effectiveOwner && *state.effectiveOwner == state.desiredOwner;
}

std::string ownerText(std::optional<LeaseOwner> owner) {
    if (!owner) return "indeterminate";
    return *owner == LeaseOwner::satellite ? "satellite" : "host";
}

}  // namespace

JournalEntry::InputAuthorityReason inputAuthorityReason(SafetyReason reason) {
    using R = JournalEntry::InputAuthorityReason;
    switch (reason) {
        case SafetyReason::userRequest: return R::userRequest;
        case SafetyReason::panic: return R::panic;
        case SafetyReason::secureInput: return R::secureInput;
        case SafetyReason::locked: return R::locked;
        case SafetyReason::permission: return R::permission;
        case SafetyReason::helper: return R::helper;
        case SafetyReason::selfTest: return R::selfTest;
        case SafetyReason::network: return R::network;
        case SafetyReason::lease: return R::lease;
        case SafetyReason::tap: return R::tap;
        case SafetyReason::protocolViolation: return R::protocolViolation;
        case SafetyReason::gaze: return R::gaze;
    }
    return R::lifecycle;
}

std::optional<JournalEntry> InputAuthorityJournalTracker::observe(
    const InputRuntimeState& state, double atMs, std::optional<JournalEntry::InputAuthorityReason> reason) {
    if (!std::isfinite(atMs)) {
        previousState_ = state;
        transitionStartedAtMs_.reset();
        pendingReason_.reset();
        return std::nullopt;
    }

    bool settledAtStart = false;
    if (!transitionStartedAtMs_) {
        if (isConverged(state) && isSettled(state)) {
            settledAtStart = true;
        } else {
            transitionStartedAtMs_ = atMs;
        }
    }

    std::optional<JournalEntry::InputAuthorityReason> stateReason;
    if (state.safetyReason) stateReason = inputAuthorityReason(*state.safetyReason);
    if (reason) {
        pendingReason_ = reason;
    } else if (stateReason) {
        pendingReason_ = stateReason;
    }

    const std::optional<LeaseOwner> oldOwner = previousState_.effectiveOwner;
    previousState_ = state;

    if (oldOwner == state.effectiveOwner) {
        if (isSettled(state)) {
            transitionStartedAtMs_.reset();
            pendingReason_.reset();
        }
        return std::nullopt;
    }

    std::optional<double> latencyMs;
    if (!settledAtStart && transitionStartedAtMs_) latencyMs = std::max(0.0, atMs - *transitionStartedAtMs_);

    JournalEntry::InputAuthorityReason entryReason = JournalEntry::InputAuthorityReason::lifecycle;
    if (state.effectiveOwner == LeaseOwner::satellite) {
        entryReason = JournalEntry::InputAuthorityReason::committed;
    } else if (reason) {
        entryReason = *reason;
    } else if (pendingReason_) {
        entryReason = *pendingReason_;
    } else if (stateReason) {
        entryReason = *stateReason;
    }

    JournalEntry entry(atMs, JournalEntry::Kind::inputAuthority, std::nullopt, ownerText(oldOwner),
                       ownerText(state.effectiveOwner), latencyMs, std::nullopt, entryReason);

    if (isSettled(state)) {
        transitionStartedAtMs_.reset();
        pendingReason_.reset();
    } else {
        transitionStartedAtMs_ = atMs;
        pendingReason_ = entryReason;
    }
    return entry;
}

}  // namespace veltrin
