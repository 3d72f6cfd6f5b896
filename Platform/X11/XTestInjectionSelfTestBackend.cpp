#include "Platform/X11/XTestInjectionSelfTestBackend.hpp"

#include "Platform/X11/X11ProbeObserver.hpp"
#include "Platform/X11/X11PointerProbe.hpp"

namespace veltrin {

XTestInjectionSelfTestBackend::XTestInjectionSelfTestBackend(std::shared_ptr<const ContinuousTimeSource> clock,
                                                                 std::string displayName)
    : clock_(std::move(clock)), poster_(displayName), observer_(displayName) {}

bool XTestInjectionSelfTestBackend::connect() {
    std::lock_guard guard(connections_);
    const bool posting = poster_.ensureConnected();
    return observer_.ensureConnected() && posting;
}

bool XTestInjectionSelfTestBackend::preflightPostEventAccess() {
    std::lock_guard guard(connections_);
    return poster_.ensureConnected();
}

bool XTestInjectionSelfTestBackend::requestPostEventAccess() { return preflightPostEventAccess(); }

InjectionSelfTestExecution XTestInjectionSelfTestBackend::executeMarkedMouseMovedProbe(
    std::uint64_t nonce, std::uint64_t timeoutNanoseconds) {
    std::lock_guard guard(connections_);
    if (!poster_.ensureConnected()) return InjectionSelfTestExecution::permissionRevoked();

    X11ProbeObserver observer;
    X11PointerProbe probe(poster_, observer_);  // the watch ends with it, in every case
    switch (probe.begin()) {
        case X11PointerProbe::Begin::ready: break;
        case X11PointerProbe::Begin::notConnected: return InjectionSelfTestExecution::permissionRevoked();
        case X11PointerProbe::Begin::observerUnavailable:
            return poster_.isConnected()
                       ? InjectionSelfTestExecution::failed(InjectionSelfTestBackendFailure::tapUnavailable)
                       : InjectionSelfTestExecution::permissionRevoked();
        case X11PointerProbe::Begin::pointerUnavailable:
            return poster_.isConnected() ? InjectionSelfTestExecution::pointerUnavailable()
                                         : InjectionSelfTestExecution::permissionRevoked();
    }

    const auto position = InjectorSelfTestPosition::make(probe.start().x, probe.start().y);
    if (!position) return InjectionSelfTestExecution::failed(InjectionSelfTestBackendFailure::eventCreationFailed);
    const auto made = InjectionSelfTestProbe::make(nonce, *position, timeoutNanoseconds);
    if (!made) return InjectionSelfTestExecution::failed(InjectionSelfTestBackendFailure::eventCreationFailed);
    observer.setProbe(*made);

    const auto observe = [&](const X11RawMotion& motion, bool isProbe) { observer.observe(motion, isProbe); };
    switch (probe.post(observe)) {
        case X11PointerProbe::Post::posted: break;
        case X11PointerProbe::Post::pointerUnavailable:
            return poster_.isConnected() ? InjectionSelfTestExecution::pointerUnavailable()
                                         : InjectionSelfTestExecution::permissionRevoked();
        case X11PointerProbe::Post::pointerMoved: return InjectionSelfTestExecution::pointerMovedBeforePost();
        case X11PointerProbe::Post::notPosted:
            return poster_.isConnected()
                       ? InjectionSelfTestExecution::failed(InjectionSelfTestBackendFailure::tapUnavailable)
                       : InjectionSelfTestExecution::permissionRevoked();
    }

    probe.await(*clock_, timeoutNanoseconds, observe);
    // A round trip: access lost while waiting shows here.
    if (!poster_.commit()) return InjectionSelfTestExecution::permissionRevoked();
    auto observations = observer.observations();
    if (observations.size() > X11ProbeObserver::maximumObservations) {
        return InjectionSelfTestExecution::failed(InjectionSelfTestBackendFailure::observationOverflow);
    }
    return InjectionSelfTestExecution::completed(*made, std::move(observations));
}

}  // namespace veltrin
