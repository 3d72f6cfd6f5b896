#pragma once

namespace veltrin {

// The system's answer to whether this process may post input events.
class PostEventAccessSystemProviding {
public:
    virtual ~PostEventAccessSystemProviding() = default;
    virtual bool preflightPostEventAccess() = 0;
    virtual bool requestPostEventAccess() = 0;
    virtual bool hasExplicitManagedPolicyRestriction() = 0;
};

}  // namespace veltrin
