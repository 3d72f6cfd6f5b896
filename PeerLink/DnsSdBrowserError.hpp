#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrin {

// Where a discovery failure comes from; the text reaches user-visible failure texts.
enum class DnsSdBrowserErrorDomain : std::uint8_t { dns, posix, tls, unknown };

// "dns", "posix", "tls", "unknown".
std::string_view rawValue(DnsSdBrowserErrorDomain domain);
// Exactly those four texts; nothing for any other.
std::optional<DnsSdBrowserErrorDomain> bonjourBrowserErrorDomain(std::string_view text);

// Why the service browser waits or failed.
struct DnsSdBrowserError {
    // The DNS-SD "policy denied" error: local-network access refused.
    static constexpr std::int64_t dnsPolicyDeniedCode = -65570;

    DnsSdBrowserErrorDomain domain = DnsSdBrowserErrorDomain::unknown;
    std::int64_t code = 0;

    // A browse failure without a more precise domain.
    static DnsSdBrowserError browseFailed(std::int64_t code) { return {DnsSdBrowserErrorDomain::unknown, code}; }

    bool isPolicyDenied() const { return domain == DnsSdBrowserErrorDomain::dns && code == dnsPolicyDeniedCode; }

    bool operator==(const DnsSdBrowserError&) const = default;
};

}  // namespace veltrin
