#pragma once

#include <span>
#include <string>

namespace veltrin {

// Writes `bytes` as the file `name` of the open folder `folderDescriptor`, readable by the
// owner only from its first byte: a hidden temporary file made with O_CREAT | O_EXCL |
// O_NOFOLLOW and mode 0600, written, synced, checked to be 0600, renamed over `name`, and the
// folder synced. Nothing is left behind on failure. 0 or the errno of the failure.
int writePrivateFileAt(int folderDescriptor, const std::string& name, std::span<const std::uint8_t> bytes);

// The same for a path. A symbolic link at the path is replaced, never written through.
int writePrivateFile(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace veltrin
