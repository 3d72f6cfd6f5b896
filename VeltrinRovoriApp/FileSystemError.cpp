#include "VeltrinRovoriApp/FileSystemError.hpp"

#include <cstring>

namespace veltrin {

std::string description(const FileSystemError& error) {
    const char* name = ::strerrorname_np(error.code);
    return "fileSystem(" + (name != nullptr ? std::string(name) : std::to_string(error.code)) + ")";
}

}  // namespace veltrin
