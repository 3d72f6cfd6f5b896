#pragma once

#include <mutex>
#include <string>

#include "Platform/X11/X11EventPoster.hpp"
#include "VeltrinRuntime/Permissions/PostEventAccessSystemProviding.hpp"

namespace veltrin {

// Whether this process may post input on X: a display connection of its own stands
// (opened on demand) and the server offers XTEST. X has no prompt, so asking is the
// same check, and there is no managed policy that could forbid posting.
// Callable from any thread.
class X11PostEventAccessSystem final : public PostEventAccessSystemProviding {
public:
    // `displayName` empty: the DISPLAY environment variable.
    explicit X11PostEventAccessSystem(std::string displayName = {});

    bool preflightPostEventAccess() override;
    bool requestPostEventAccess() override;
    bool hasExplicitManagedPolicyRestriction() override;

private:
    std::mutex mutex_;
    X11EventPoster poster_;
};

}  // namespace veltrin
