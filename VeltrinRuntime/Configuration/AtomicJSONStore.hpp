#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "Toolkit/Json.hpp"
#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"

namespace veltrin {

// One JSON file of the configuration folder, written whole and atomically: a temporary file
// in the same folder (O_EXCL, mode 0600) is written, flushed to disk, renamed over the target,
// and the folder is flushed, so a reader (or a power loss) leaves the old file or the new one,
// never a part or an empty file. Missing folders are made with mode 0700.
struct AtomicJSONStore {
    std::filesystem::path url;

    // Compact with sorted keys, or pretty-printed (two-space indent, sorted keys).
    enum class Layout { compact, pretty };

    // Fails with the writer's refusal (the file untouched) or the file system's errno.
    std::expected<void, ConfigurationError> write(const json::Json& value, Layout layout = Layout::compact) const;
    // Deleting an absent file succeeds.
    std::expected<void, ConfigurationError> remove() const;

    // Whether anything exists at `url` (never reads it).
    bool exists() const;
    // The whole file, nothing when there is none, or the errno of a failed read.
    std::expected<std::optional<std::string>, ConfigurationError> read() const;
};

// Makes `folder` and its missing parents with mode 0700; an existing folder is no error.
std::expected<void, ConfigurationError> makeConfigurationFolder(const std::filesystem::path& folder);

}  // namespace veltrin
