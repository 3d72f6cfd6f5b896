#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "VeltrinRuntime/Input/VeltrinPrivateProbeIdentity.hpp"
#include "VeltrinRuntime/Permissions/InputPermissionIssue.hpp"

namespace veltrin {

// The one capture probe waiting for its answer: its token, the identity of its event and
// what to call with the answer. Any thread may answer; only the first answer for a token
// counts. The completion runs outside the mutex.
class RuntimeInputProbeState {
public:
    // No issue: the tap saw and swallowed the probe.
    using Completion = std::function<void(std::optional<InputPermissionIssue>)>;

    // False when another probe is pending.
    bool begin(const std::string& token, const VeltrinPrivateProbeIdentity& identity, Completion completion);
    // Answers the probe of `token` and forgets it; nothing when it is not the pending one.
    void complete(const std::string& token, std::optional<InputPermissionIssue> issue);
    bool isPending(const std::string& token) const;
    std::optional<std::string> pendingToken() const;
    std::optional<VeltrinPrivateProbeIdentity> pendingIdentity() const;

private:
    struct Pending {
        std::string token;
        VeltrinPrivateProbeIdentity identity;
        Completion completion;
    };

    mutable std::mutex lock_;
    std::optional<Pending> pending_;
};

}  // namespace veltrin
