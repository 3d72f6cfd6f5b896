#pragma once

#include <expected>
#include <filesystem>

#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"

namespace veltrin {

// Where this user's configuration lives, by the XDG rules: "$XDG_DATA_HOME/Veltrin", else
// "$HOME/.local/share/Veltrin", else the same under the home of the password database (a
// variable that is not an absolute path counts as unset). The folder is made (mode 0700) by
// the first write into it.
struct ConfigStore {
    static constexpr const char* folderName = "Veltrin";

    // The configuration folder, or the errno of a failed password-database lookup (only
    // asked without the variables).
    static std::expected<std::filesystem::path, ConfigurationError> directory();
    // The measurement journal in the configuration folder.
    static std::expected<std::filesystem::path, ConfigurationError> journalURL();
    static std::filesystem::path journalURL(const std::filesystem::path& directory);
};

}  // namespace veltrin
