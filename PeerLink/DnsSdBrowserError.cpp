#include "PeerLink/DnsSdBrowserError.hpp"

namespace veltrin {

std::string_view rawValue(DnsSdBrowserErrorDomain domain) {
    switch (domain) {
        case DnsSdBrowserErrorDomain::dns: return "dns";
        case DnsSdBrowserErrorDomain::posix: return "posix";
        case DnsSdBrowserErrorDomain::tls: return "tls";
        case DnsSdBrowserErrorDomain::unknown: return "unknown";
    }
    return "unknown";
}

std::optional<DnsSdBrowserErrorDomain> bonjourBrowserErrorDomain(std::string_view text) {
    for (auto domain : {DnsSdBrowserErrorDomain::dns, DnsSdBrowserErrorDomain::posix,
                        DnsSdBrowserErrorDomain::tls, DnsSdBrowserErrorDomain::unknown}) {
        if (rawValue(domain) == text) return domain;
    }
    return std::nullopt;
}

}  // namespace veltrin
