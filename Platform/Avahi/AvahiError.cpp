#include "Platform/Avahi/AvahiError.hpp"

#include <avahi-common/error.h>

namespace veltrin {

BonjourBrowserError avahiBrowserError(int avahiCode) {
    if (avahiCode == AVAHI_ERR_ACCESS_DENIED) {
        return {BonjourBrowserErrorDomain::dns, BonjourBrowserError::dnsPolicyDeniedCode};
    }
    return {BonjourBrowserErrorDomain::dns, avahiCode};
}

}  // namespace veltrin
