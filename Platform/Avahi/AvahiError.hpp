#pragma once

#include "PeerLink/DnsSdBrowserError.hpp"

namespace veltrin {

// An Avahi error code (AVAHI_ERR_…, negative) as a discovery error. Avahi is the
// system's DNS-SD service, so its codes keep their value in the `dns` domain; the one
// exception is a refusal by the system bus's security policy (AVAHI_ERR_ACCESS_DENIED),
// which is what the DNS-SD "policy denied" code means, and becomes that code.
DnsSdBrowserError avahiBrowserError(int avahiCode);

}  // namespace veltrin
