#pragma once

#include <expected>

#include "LeaseModel/SessionID.hpp"
#include "PeerLink/ControlProtocolError.hpp"
#include "PeerLink/LinkCapabilities.hpp"
#include "PeerLink/PeerID.hpp"
#include "PeerLink/PeerRole.hpp"

namespace veltrin {

// What the link hands the runtime when it comes up: the input session, this
// computer's role, the authenticated peer and the capabilities both sides share.
class LinkSessionContext {
public:
    // Fails like LinkCapabilities::validating when the capabilities are invalid.
    static std::expected<LinkSessionContext, ControlProtocolError> make(SessionID sessionID, PeerRole localRole,
                                                                        PeerID remotePeerID,
                                                                        LinkCapabilities capabilities);

    const SessionID& sessionID() const { return sessionID_; }
    PeerRole localRole() const { return localRole_; }
    const PeerID& remotePeerID() const { return remotePeerID_; }
    LinkCapabilities capabilities() const { return capabilities_; }

    bool operator==(const LinkSessionContext&) const = default;

private:
    LinkSessionContext(SessionID sessionID, PeerRole localRole, PeerID remotePeerID, LinkCapabilities capabilities)
        : sessionID_(sessionID), localRole_(localRole), remotePeerID_(std::move(remotePeerID)),
          capabilities_(capabilities) {}

    SessionID sessionID_;
    PeerRole localRole_;
    PeerID remotePeerID_;
    LinkCapabilities capabilities_;
};

}  // namespace veltrin
