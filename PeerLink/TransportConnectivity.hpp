#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <variant>

namespace veltrin {

// The family an underlying transport error comes from.
enum class TransportConnectivityErrorDomain { posix, dns, tls, wifiAware, unknown };

std::string_view rawValue(TransportConnectivityErrorDomain domain);
std::optional<TransportConnectivityErrorDomain> transportConnectivityErrorDomain(std::string_view rawValue);

// Why a transport could not be made or failed.
struct TransportConnectivityFailure {
    struct Other {
        TransportConnectivityErrorDomain domain;
        std::int64_t code;
        bool operator==(const Other&) const = default;
    };
    struct TimedOut { bool operator==(const TimedOut&) const = default; };
    struct Refused { bool operator==(const Refused&) const = default; };
    struct NoRoute { bool operator==(const NoRoute&) const = default; };
    struct PolicyDenied { bool operator==(const PolicyDenied&) const = default; };

    std::variant<Other, TimedOut, Refused, NoRoute, PolicyDenied> value;

    static TransportConnectivityFailure other(TransportConnectivityErrorDomain domain, std::int64_t code) {
        return {Other{domain, code}};
    }
    static TransportConnectivityFailure timedOut() { return {TimedOut{}}; }
    static TransportConnectivityFailure refused() { return {Refused{}}; }
    static TransportConnectivityFailure noRoute() { return {NoRoute{}}; }
    static TransportConnectivityFailure policyDenied() { return {PolicyDenied{}}; }

    bool operator==(const TransportConnectivityFailure&) const = default;
};

// Dial progress reported by the satellite's endpoint.
struct TransportConnectivityEvent {
    struct Failed {
        TransportConnectivityFailure failure;
        bool operator==(const Failed&) const = default;
    };
    struct Connecting { bool operator==(const Connecting&) const = default; };
    struct Ready { bool operator==(const Ready&) const = default; };

    std::variant<Failed, Connecting, Ready> value;

    static TransportConnectivityEvent failed(TransportConnectivityFailure f) { return {Failed{f}}; }
    static TransportConnectivityEvent connecting() { return {Connecting{}}; }
    static TransportConnectivityEvent ready() { return {Ready{}}; }

    bool operator==(const TransportConnectivityEvent&) const = default;
};

// Classifies transport errors. On Linux the POSIX family is recognised by errno name
// (ETIMEDOUT, ECONNREFUSED, ENETDOWN, ENETUNREACH, EHOSTDOWN, EHOSTUNREACH), never by
// another system's numbers.
struct TransportConnectivityMapper {
    static constexpr std::int64_t dnsPolicyDeniedCode = -65570;
    static constexpr std::int64_t dnsNoRouterCode = -65566;
    static const std::set<std::int64_t>& posixNoRouteCodes();

    // A socket or resolver error as Asio reports it: system errors are the POSIX family,
    // resolver (netdb / addrinfo) errors the DNS family, anything else unknown.
    static TransportConnectivityFailure failure(const std::error_code& error);
    static TransportConnectivityFailure failure(TransportConnectivityErrorDomain domain, std::int64_t code);
};

// Decides which progress events one dial attempt reports. Lives on its owner's queue.
struct TransportConnectivityCore {
    enum class Phase { idle, connecting, ready, failed, stopped };

    Phase phase = Phase::idle;
    bool attemptIsLive = false;
    bool tcpBecameReady = false;

    std::optional<TransportConnectivityEvent> attemptStarted();
    std::optional<TransportConnectivityEvent> tcpReady();
    std::optional<TransportConnectivityEvent> tcpWaiting(const TransportConnectivityFailure& failure);
    std::optional<TransportConnectivityEvent> tcpFailed(const TransportConnectivityFailure& failure);
    std::optional<TransportConnectivityEvent> attemptExpired();
    std::optional<TransportConnectivityEvent> handshakeTimedOut();
    void stopped();

    bool operator==(const TransportConnectivityCore&) const = default;

private:
    std::optional<TransportConnectivityEvent> failBeforeReady();
};

}  // namespace veltrin
