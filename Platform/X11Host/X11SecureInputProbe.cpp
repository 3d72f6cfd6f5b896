#include "Platform/X11Host/X11SecureInputProbe.hpp"

namespace veltrin {

bool isSecureInputEnabled() { return false; }

}  // namespace veltrin
