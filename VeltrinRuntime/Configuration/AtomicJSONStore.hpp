#pragma once

#include <cstddef>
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
// never a part or an empty file. Missing folders are made with mode 0700. Once the rename
// is done the write has succeeded: a failed flush of the folder only leaves its durability
// across a power loss in doubt.
struct AtomicJSONStore {
    // Files larger than this are refused unread, as corrupted.
    static constexpr std::size_t maximumFileSize = 1024 * 1024;
    // Flushes a folder to disk: 0 or an errno.
    using FolderSync = int (*)(const std::filesystem::path& folder);
    static int flushFolder(const std::filesystem::path& folder);

    std::filesystem::path url;
    FolderSync syncFolder = flushFolder;

    // Compact with sorted keys, or pretty-printed (two-space indent, sorted keys).
    enum class Layout { compact, pretty };

    // Fails with the writer's refusal (the file untouched) or the file system's errno.
    std::expected<void, ConfigurationError> write(const json::Json& value, Layout layout = Layout::compact) const;
    // Deleting an absent file succeeds.
    std::expected<void, ConfigurationError> remove() const;

    // Whether anything exists at `url`, a dangling link included (never reads it).
    bool exists() const;
    // The whole file, nothing when there is none, or the errno of a failed read. Anything but
    // a regular file (a FIFO, a folder, a device, a link to nothing) and a file larger than
    // `maximumFileSize` are `ConfigStoreError::corrupted`; a read never waits for a writer.
    std::expected<std::optional<std::string>, ConfigurationError> read() const;
};

// About when this process started.
std::filesystem::file_time_type processStartTime();

// Removes from `folder` the hidden temporary files that writes of the configuration files
// cut short by a crash left behind (".config.json.XXXXXX" and the like), those last written
// before `olderThan` (a start passes its own start: no write of its own is under way yet);
// nothing else is touched. Best effort.
void removeInterruptedWrites(const std::filesystem::path& folder,
                             std::filesystem::file_time_type olderThan = processStartTime());

// Makes `folder` and its missing parents with mode 0700; an existing folder is no error.
std::expected<void, ConfigurationError> makeConfigurationFolder(const std::filesystem::path& folder);

}  // namespace veltrin
