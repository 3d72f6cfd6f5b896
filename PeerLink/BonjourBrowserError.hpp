#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrin {

// Where a discovery failure comes from; the text reaches user-visible failure texts.
enum class BonjourBrowserErrorDomain : std::uint8_t { dns, posix, tls, unknown };

// "dns", "posix", "tls", "unknown".
std::string_view rawValue(BonjourBrowserErrorDomain domain);
// Exactly those four texts; nothing for any other.
std::optional<BonjourBrowserErrorDomain> bonjourBrowserErrorDomain(std::string_view text);

// Why the service browser waits or failed.
struct BonjourBrowserError {
    // The DNS-SD "policy denied" error: local-network access refused.
    static constexpr std::int64_t dnsPolicyDeniedCode = -65570;

    BonjourBrowserErrorDomain domain = BonjourBrowserErrorDomain::unknown;
    std::int64_t code = 0;

    // A browse failure without a more precise domain.
    static BonjourBrowserError browseFailed(std::int64_t code) { return {BonjourBrowserErrorDomain::unknown, code}; }

    bool isPolicyDenied() const { return domain == BonjourBrowserErrorDomain::dns && code == dnsPolicyDeniedCode; }

    bool operator==(const BonjourBrowserError&) const = default;
};

}  // namespace veltrin
