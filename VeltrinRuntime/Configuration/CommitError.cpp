#include "VeltrinRuntime/Configuration/CommitError.hpp"

namespace veltrin {

std::string_view description(CommitError error) {
    switch (error) {
        case CommitError::invalidDraft: return "invalidDraft";
        case CommitError::incompleteConfiguration: return "incompleteConfiguration";
        case CommitError::pairingNotReady: return "pairingNotReady";
        case CommitError::reuseActiveMismatch: return "reuseActiveMismatch";
        case CommitError::credentialMissing: return "credentialMissing";
    }
    return "invalidDraft";
}

}  // namespace veltrin
