#include "VeltrinRuntime/RuntimeInputProbeState.hpp"

#include <utility>

namespace veltrin {

bool RuntimeInputProbeState::begin(const std::string& token, const VeltrinPrivateProbeIdentity& identity,
                                   Completion completion) {
    std::lock_guard guard(lock_);
    if (pending_) return false;
    pending_ = Pending{token, identity, std::move(completion)};
    return true;
}

void RuntimeInputProbeState::complete(const std::string& token, std::optional<InputPermissionIssue> issue) {
    Completion completion;
    {
        std::lock_guard guard(lock_);
        if (!pending_ || pending_->token != token) return;
        completion = std::move(pending_->completion);
        pending_.reset();
    }
    if (completion) completion(issue);
}

bool RuntimeInputProbeState::isPending(const std::string& token) const {
    std::lock_guard guard(lock_);
    return pending_ && pending_->token == token;
}

std::optional<std::string> RuntimeInputProbeState::pendingToken() const {
    std::lock_guard guard(lock_);
    if (!pending_) return std::nullopt;
    return pending_->token;
}

std::optional<VeltrinPrivateProbeIdentity> RuntimeInputProbeState::pendingIdentity() const {
    std::lock_guard guard(lock_);
    if (!pending_) return std::nullopt;
    return pending_->identity;
}

}  // namespace veltrin
