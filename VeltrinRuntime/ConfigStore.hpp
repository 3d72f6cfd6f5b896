#pragma once

#include <expected>
#include <filesystem>

#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"

namespace veltrin {

// Where this user's configuration lives: "~/.local/share/Veltrin", the home folder taken from
// the password database (never from the environment). The folder is made (mode 0700) by the
// first write into it.
struct ConfigStore {
    static constexpr const char* folderName = "Veltrin";

    // The configuration folder, or the errno of a failed password-database lookup.
    static std::expected<std::filesystem::path, ConfigurationError> directory();
    // The measurement journal in the configuration folder.
    static std::expected<std::filesystem::path, ConfigurationError> journalURL();
    static std::filesystem::path journalURL(const std::filesystem::path& directory);
};

}  // namespace veltrin
