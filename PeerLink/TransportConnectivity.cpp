#include "PeerLink/TransportConnectivity.hpp"

#include <cerrno>

#include <asio/error.hpp>

namespace veltrin {

std::string_view rawValue(TransportConnectivityErrorDomain domain) {
    switch (domain) {
    case TransportConnectivityErrorDomain::posix: return "posix";
    case TransportConnectivityErrorDomain::dns: return "dns";
    case TransportConnectivityErrorDomain::tls: return "tls";
    case TransportConnectivityErrorDomain::wifiAware: return "wifiAware";
    case TransportConnectivityErrorDomain::unknown: return "unknown";
    }
    return "unknown";
}

std::optional<TransportConnectivityErrorDomain> transportConnectivityErrorDomain(std::string_view raw) {
    for (auto d : {TransportConnectivityErrorDomain::posix, TransportConnectivityErrorDomain::dns,
                   TransportConnectivityErrorDomain::tls, TransportConnectivityErrorDomain::wifiAware,
                   TransportConnectivityErrorDomain::unknown}) {
        if (rawValue(d) == raw) return d;
    }
    return std::nullopt;
}

const std::set<std::int64_t>& TransportConnectivityMapper::posixNoRouteCodes() {
    static const std::set<std::int64_t> codes{ENETDOWN, ENETUNREACH, EHOSTDOWN, EHOSTUNREACH};
    return codes;
}

TransportConnectivityFailure TransportConnectivityMapper::failure(const std::error_code& error) {
    const auto& category = error.category();
    if (category == asio::error::get_system_category() || category == std::generic_category()) {
        return failure(TransportConnectivityErrorDomain::posix, error.value());
    }
    if (category == asio::error::get_netdb_category() || category == asio::error::get_addrinfo_category()) {
        return failure(TransportConnectivityErrorDomain::dns, error.value());
    }
    return failure(TransportConnectivityErrorDomain::unknown, error.value());
}

TransportConnectivityFailure TransportConnectivityMapper::failure(TransportConnectivityErrorDomain domain,
                                                                  std::int64_t code) {
    switch (domain) {
    case TransportConnectivityErrorDomain::posix:
        if (code == ETIMEDOUT) return TransportConnectivityFailure::timedOut();
        if (code == ECONNREFUSED) return TransportConnectivityFailure::refused();
        if (posixNoRouteCodes().contains(code)) return TransportConnectivityFailure::noRoute();
        break;
    case TransportConnectivityErrorDomain::dns:
        if (code == dnsPolicyDeniedCode) return TransportConnectivityFailure::policyDenied();
        if (code == dnsNoRouterCode) return TransportConnectivityFailure::noRoute();
        break;
    default:
        break;
    }
    return TransportConnectivityFailure::other(domain, code);
}

std::optional<TransportConnectivityEvent> TransportConnectivityCore::attemptStarted() {
    phase = Phase::connecting;
    attemptIsLive = true;
    tcpBecameReady = false;
    return TransportConnectivityEvent::connecting();
}

std::optional<TransportConnectivityEvent> TransportConnectivityCore::tcpReady() {
    if (!attemptIsLive || phase == Phase::stopped) return std::nullopt;
    tcpBecameReady = true;
    phase = Phase::ready;
    return TransportConnectivityEvent::ready();
}

std::optional<TransportConnectivityEvent> TransportConnectivityCore::tcpWaiting(
    const TransportConnectivityFailure& failure) {
    if (!attemptIsLive || phase == Phase::stopped) return std::nullopt;
    return TransportConnectivityEvent::failed(failure);
}

std::optional<TransportConnectivityEvent> TransportConnectivityCore::tcpFailed(
    const TransportConnectivityFailure& failure) {
    if (!attemptIsLive || phase == Phase::stopped) return std::nullopt;
    phase = Phase::failed;
    attemptIsLive = false;
    return TransportConnectivityEvent::failed(failure);
}

std::optional<TransportConnectivityEvent> TransportConnectivityCore::failBeforeReady() {
    if (!attemptIsLive || tcpBecameReady || phase == Phase::stopped) return std::nullopt;
    phase = Phase::failed;
    attemptIsLive = false;
    return TransportConnectivityEvent::failed(TransportConnectivityFailure::timedOut());
}

std::optional<TransportConnectivityEvent> TransportConnectivityCore::attemptExpired() { return failBeforeReady(); }

std::optional<TransportConnectivityEvent> TransportConnectivityCore::handshakeTimedOut() { return failBeforeReady(); }

void TransportConnectivityCore::stopped() {
    phase = Phase::stopped;
    attemptIsLive = false;
    tcpBecameReady = false;
}

}  // namespace veltrin
