#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <variant>
#include <vector>

#include "VeltrinRuntime/Configuration/CredentialID.hpp"

namespace veltrin {

// The three stages of a commit, in the order they run.
enum class CommitStage : std::uint8_t { write, deleteOldCredentials, deleteDraft };

std::string_view description(CommitStage stage);

// One completed step of a commit.
class CommitOperation {
public:
    struct DeleteCredential {
        CredentialID id;
        bool operator==(const DeleteCredential&) const = default;
    };
    struct WriteConfig {
        bool operator==(const WriteConfig&) const = default;
    };
    struct DeleteDraft {
        bool operator==(const DeleteDraft&) const = default;
    };
    enum class Case : std::uint8_t { deleteCredential, writeConfig, deleteDraft };

    std::variant<DeleteCredential, WriteConfig, DeleteDraft> value;

    static CommitOperation deleteCredential(CredentialID id) { return {DeleteCredential{std::move(id)}}; }
    static CommitOperation writeConfig() { return {WriteConfig{}}; }
    static CommitOperation deleteDraft() { return {DeleteDraft{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    std::string_view description() const;

    bool operator==(const CommitOperation&) const = default;
};

// The steps a commit completed, in order; may be read from another thread while a commit
// records into it.
class CommitTrace {
public:
    void record(CommitOperation operation);
    std::vector<CommitOperation> snapshot() const;

private:
    mutable std::mutex lock_;
    std::vector<CommitOperation> operations_;
};

}  // namespace veltrin
