#include "Platform/Avahi/AvahiError.hpp"

#include <avahi-common/error.h>

namespace veltrin {

DnsSdBrowserError avahiBrowserError(int avahiCode) {
    if (avahiCode == AVAHI_ERR_ACCESS_DENIED) {
        return {DnsSdBrowserErrorDomain::dns, DnsSdBrowserError::dnsPolicyDeniedCode};
    }
    return {DnsSdBrowserErrorDomain::dns, avahiCode};
}

}  // namespace veltrin
