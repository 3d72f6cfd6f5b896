#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

// The longest service instance name DNS-SD takes, in bytes of UTF-8.
inline constexpr std::size_t maximumServiceNameBytes = 63;

// The value of PRETTY_HOSTNAME in the text of a machine-info file (shell-style
// KEY=VALUE lines: '#' and ';' start comments, values may be single- or double-quoted,
// a backslash escapes the next character outside single quotes); the last assignment
// counts. Nothing when it is unset, empty, not valid UTF-8 or a line does not parse.
std::optional<std::string> prettyHostname(std::string_view machineInfo);

// `name` cut to at most `maximumServiceNameBytes` bytes at a character boundary, without
// trailing white space; nothing when nothing usable is left or it is not valid UTF-8.
std::optional<std::string> serviceNameFrom(std::string_view name);

// The name the host's listener advertises: the machine's pretty host name from
// `machineInfo` when set, else the host name, else "veltrin-host".
std::string advertisedServiceName(const std::filesystem::path& machineInfo = "/etc/machine-info");

}  // namespace veltrin
