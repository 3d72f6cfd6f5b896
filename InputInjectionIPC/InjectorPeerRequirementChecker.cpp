#include "InputInjectionIPC/InjectorPeerRequirementChecker.hpp"

#include <unistd.h>

namespace veltrin {

std::expected<void, PeerExecutableRefusal> LocalInjectorPeerRequirementChecker::check(
    const LocalPeerCredentials& peer, std::string_view requirement) const {
    if (peer.uid != ::geteuid()) return std::unexpected(PeerExecutableRefusal::otherUser);
    if (peer.pid <= 0) return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
    const auto identity = ExecutableIdentity::read(procRoot_ + "/" + std::to_string(peer.pid) + "/exe");
    if (!identity) return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
    if (!*identity) return std::unexpected(PeerExecutableRefusal::missingIdentity);
    return checkExecutableIdentity(**identity, requirement);
}

}  // namespace veltrin
