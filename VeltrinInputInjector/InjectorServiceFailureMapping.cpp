#include "VeltrinInputInjector/InjectorServiceFailureMapping.hpp"

namespace veltrin {

InjectorIPCFailureCode injectorIPCFailureCode(const InjectorServiceError& error) {
    using Case = InjectorServiceError::Case;
    using Code = InjectorIPCFailureCode;
    switch (error.kind()) {
        case Case::reliableGap: return Code::reliableSequenceGap;
        case Case::notStarted: return Code::invalidState;
        case Case::startupCleanupUncertain: return Code::cleanupUncertain;
        case Case::cleanupUncertain: return Code::cleanupUncertain;
        case Case::selfTestRequired: return Code::selfTestRequired;
        case Case::busy: return Code::busy;
        case Case::closed: return Code::invalidState;
        case Case::expiredDeadline: return Code::expiredDeadline;
        case Case::deadlineExceedsMaximumTTL: return Code::expiredDeadline;
        case Case::fenceMismatch: return Code::fenceMismatch;
        case Case::controllerSessionMismatch: return Code::fenceMismatch;
        case Case::closedEpoch: return Code::fenceMismatch;
        case Case::generationNotIncreasing: return Code::fenceMismatch;
        case Case::pendingPosts: return Code::busy;
        case Case::reliableSequenceOverflow: return Code::reliableSequenceGap;
        case Case::queueOverflow: return Code::queueOverflow;
        case Case::invalidEvent: return Code::malformedRequest;
        case Case::invalidSelfTestPosition: return Code::malformedRequest;
        case Case::zeroNonce: return Code::malformedRequest;
    }
    return Code::internalFailure;
}

InjectorIPCFailureCode injectorIPCFailureCode(const InjectionSelfTestFailure& failure) {
    using Case = InjectionSelfTestFailure::Case;
    using Code = InjectorIPCFailureCode;
    switch (failure.kind()) {
        case Case::activeFence:
        case Case::heldInput:
        case Case::busy: return Code::busy;
        case Case::cancelled: return Code::invalidState;
        case Case::permissionDenied:
        case Case::permissionRevoked: return Code::permissionDeniedOrRestricted;
        case Case::backend:
        case Case::pointerUnavailable:
        case Case::pointerMovedBeforePost:
        case Case::invalidProbe:
        case Case::probeNotObserved: return Code::internalFailure;
    }
    return Code::internalFailure;
}

InjectorIPCServicePhase injectorIPCServicePhase(const InjectorServicePhase& phase) {
    using Case = InjectorServicePhase::Case;
    switch (phase.kind()) {
        case Case::notStarted: return InjectorIPCServicePhase::starting;
        case Case::idle: return InjectorIPCServicePhase::idle;
        case Case::active: return InjectorIPCServicePhase::active;
        case Case::closing: return InjectorIPCServicePhase::closing;
        case Case::selfTesting: return InjectorIPCServicePhase::selfTesting;
        case Case::checkingPostEventAccess: return InjectorIPCServicePhase::checkingPostEventAccess;
        case Case::shutdown: return InjectorIPCServicePhase::shutdown;
    }
    return InjectorIPCServicePhase::shutdown;
}

}  // namespace veltrin
