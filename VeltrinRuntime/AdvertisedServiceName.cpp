#include "VeltrinRuntime/AdvertisedServiceName.hpp"

#include <array>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "Toolkit/Utf8.hpp"

namespace veltrin {

namespace {

// machine-info is a few short lines; anything longer is not one.
constexpr std::size_t longestMachineInfo = 64 * 1024;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The value of one assignment, from just after '=' to the end of its line.
std::optional<std::string> unquote(std::string_view text) {
    std::string value;
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    std::size_t keptLength = 0;  // unquoted trailing blanks are dropped
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            value.append(text.substr(i + 1, end - i - 1));
            keptLength = value.size();
            i = end + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= text.size()) return std::nullopt;
                if (text[i] == '"') break;
                if (text[i] == '\\' && i + 1 < text.size() &&
                    std::string_view("\"\\`$").find(text[i + 1]) != std::string_view::npos) {
                    ++i;
                }
                value.push_back(text[i++]);
            }
            keptLength = value.size();
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= text.size()) return std::nullopt;
            value.push_back(text[i + 1]);
            keptLength = value.size();
            i += 2;
        } else {
            value.push_back(c);
            if (!isBlank(c)) keptLength = value.size();
            ++i;
        }
    }
    value.resize(keptLength);
    return value;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> prettyHostname(std::string_view machineInfo) {
    std::optional<std::string> found;
    while (!machineInfo.empty()) {
        const std::size_t end = machineInfo.find('\n');
        std::string_view line = machineInfo.substr(0, end);
        machineInfo.remove_prefix(end == std::string_view::npos ? machineInfo.size() : end + 1);
        line = trimmed(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (trimmed(line.substr(0, equals)) != "PRETTY_HOSTNAME") continue;
        found = unquote(line.substr(equals + 1));
        if (!found) return std::nullopt;
    }
    if (!found || found->empty() || !isValidUtf8(*found)) return std::nullopt;
    return found;
}

std::optional<std::string> serviceNameFrom(std::string_view name) {
    if (!isValidUtf8(name)) return std::nullopt;
    if (name.size() > maximumServiceNameBytes) {
        std::size_t cut = maximumServiceNameBytes;
        // Back to the first byte of a character (continuation bytes are 10xxxxxx).
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name = name.substr(0, cut);
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::string advertisedServiceName(const std::filesystem::path& machineInfo) {
    std::ifstream in(machineInfo, std::ios::binary);
    if (in) {
        std::string text;
        std::array<char, 4096> chunk{};
        while (text.size() <= longestMachineInfo && in.read(chunk.data(), chunk.size()).gcount() > 0) {
            text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        }
        if (text.size() <= longestMachineInfo) {
            if (auto pretty = prettyHostname(text)) {
                if (auto name = serviceNameFrom(*pretty)) return *name;
            }
        }
    }
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) == 0) {
        if (auto name = serviceNameFrom(host.data())) return *name;
    }
    return "veltrin-host";
}

}  // namespace veltrin
