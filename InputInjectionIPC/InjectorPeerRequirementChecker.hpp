#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "InputInjectionIPC/ExecutableIdentity.hpp"
#include "InputInjectionIPC/LocalSeqPacketLink.hpp"

namespace veltrin {

// Decides, when a local connection is made, whether its peer satisfies a requirement built by
// ExactInjectorCodeSigningRequirementBuilder. Nothing is written or read before it has.
class InjectorPeerRequirementChecking {
public:
    virtual ~InjectorPeerRequirementChecking() = default;
    virtual std::expected<void, PeerExecutableRefusal> check(const LocalPeerCredentials& peer,
                                                             std::string_view requirement) const = 0;
};

// The Linux stand-in for the platform's code-signing check: the peer runs under this process's
// effective user id, and the executable it runs (<procRoot>/<pid>/exe) carries the identity the
// requirement names. The peer's pidfd must name its pid (it shows that the process read is the
// one that connected); a peer without one is refused.
class LocalInjectorPeerRequirementChecker final : public InjectorPeerRequirementChecking {
public:
    explicit LocalInjectorPeerRequirementChecker(std::string procRoot = "/proc") : procRoot_(std::move(procRoot)) {}
    std::expected<void, PeerExecutableRefusal> check(const LocalPeerCredentials& peer,
                                                     std::string_view requirement) const override;

private:
    std::string procRoot_;
};

}  // namespace veltrin
