#include "PeerLink/LinkSessionContext.hpp"

namespace veltrin {

std::expected<LinkSessionContext, ControlProtocolError> LinkSessionContext::make(SessionID sessionID,
                                                                                 PeerRole localRole,
                                                                                 PeerID remotePeerID,
                                                                                 LinkCapabilities capabilities) {
    auto checked = LinkCapabilities::validating(capabilities.rawValue);
    if (!checked) return std::unexpected(checked.error());
    return LinkSessionContext(sessionID, localRole, std::move(remotePeerID), capabilities);
}

}  // namespace veltrin
