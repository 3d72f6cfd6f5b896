#pragma once

#include <filesystem>
#include <string>

namespace veltrin {

// Why one of the program's modules could not be loaded: the file, and the loader's reason
// without that file's name (the dynamic loader starts its own with it).
struct ProgramModuleError {
    std::filesystem::path file;
    std::string reason;

    // "<file>: <reason>", the file named once.
    std::string text() const { return file.string() + ": " + reason; }
};

}  // namespace veltrin
