#include "VeltrinRuntime/Configuration/CommitTrace.hpp"

namespace veltrin {

std::string_view description(CommitStage stage) {
    switch (stage) {
        case CommitStage::write: return "write";
        case CommitStage::deleteOldCredentials: return "deleteOldCredentials";
        case CommitStage::deleteDraft: return "deleteDraft";
    }
    return "write";
}

std::string_view CommitOperation::description() const {
    switch (kind()) {
        case Case::deleteCredential: return "deleteCredential";
        case Case::writeConfig: return "writeConfig";
        case Case::deleteDraft: return "deleteDraft";
    }
    return "writeConfig";
}

void CommitTrace::record(CommitOperation operation) {
    std::lock_guard guard(lock_);
    operations_.push_back(std::move(operation));
}

std::vector<CommitOperation> CommitTrace::snapshot() const {
    std::lock_guard guard(lock_);
    return operations_;
}

}  // namespace veltrin
