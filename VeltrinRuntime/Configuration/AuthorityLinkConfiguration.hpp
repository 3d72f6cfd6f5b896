#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "Toolkit/RateLimitedLog.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"
#include "VeltrinRuntime/Configuration/StoredAuthorityFence.hpp"
#include "VeltrinRuntime/RuntimeLinkConfiguration.hpp"

namespace veltrin {

// A link configuration whose every handshake attempt is resolved by `authority` (anything
// with `resolveAttemptSynchronously(std::shared_ptr<HandshakeAttemptTicket>)` answering an
// expected optional HandshakeAttemptConfiguration). Its first resolution gives the
// configuration's own offers; none is `refusal`. Invalidating the configuration makes
// `ticket` stale.
template <typename Authority>
std::expected<RuntimeLinkConfiguration, ConfigurationError> linkConfigurationResolvedBy(
    const PeerID& localPeerID, std::shared_ptr<const Authority> authority, const StoredAuthorityTicket& ticket,
    ConfigurationError refusal) {
    const auto first = authority->resolveAttemptSynchronously(std::make_shared<HandshakeAttemptTicket>());
    if (!first) return std::unexpected(first.error());
    if (!*first) return std::unexpected(std::move(refusal));
    const HandshakeAttemptConfiguration& attempt = **first;
    HandshakeAttemptConfigurationProvider resolver(
        [authority](std::shared_ptr<HandshakeAttemptTicket> attemptTicket,
                    HandshakeAttemptConfigurationProvider::Completion completion) {
            auto resolved = authority->resolveAttemptSynchronously(attemptTicket);
            if (!resolved) {
                RateLimitedLog::standardError().write("link: stored pairing unreadable", describe(resolved.error()));
            }
            completion(resolved ? std::move(*resolved) : std::nullopt);
        });
    return RuntimeLinkConfiguration(localPeerID, attempt.offers(), attempt.expectedPeerID(), attempt.credentialProvider(),
                                    attempt.peerCommitStore(), std::move(resolver), [ticket] { ticket.invalidate(); });
}

}  // namespace veltrin
