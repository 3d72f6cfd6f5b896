#include "PeerLink/BonjourBrowserError.hpp"

namespace veltrin {

std::string_view rawValue(BonjourBrowserErrorDomain domain) {
    switch (domain) {
        case BonjourBrowserErrorDomain::dns: return "dns";
        case BonjourBrowserErrorDomain::posix: return "posix";
        case BonjourBrowserErrorDomain::tls: return "tls";
        case BonjourBrowserErrorDomain::unknown: return "unknown";
    }
    return "unknown";
}

std::optional<BonjourBrowserErrorDomain> bonjourBrowserErrorDomain(std::string_view text) {
    for (auto domain : {BonjourBrowserErrorDomain::dns, BonjourBrowserErrorDomain::posix,
                        BonjourBrowserErrorDomain::tls, BonjourBrowserErrorDomain::unknown}) {
        if (rawValue(domain) == text) return domain;
    }
    return std::nullopt;
}

}  // namespace veltrin
