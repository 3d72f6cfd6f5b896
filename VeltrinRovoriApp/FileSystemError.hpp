#pragma once

#include <string>

namespace veltrin {

// A failure of the file system, as its errno. Carries no path: the paths the app layer
// handles name documents of the person.
struct FileSystemError {
    int code = 0;
    bool operator==(const FileSystemError&) const = default;
};

// "fileSystem(<errno name>)", e.g. "fileSystem(ENOENT)".
std::string description(const FileSystemError& error);

}  // namespace veltrin
