#include "InputInjectionIPC/ExecutableIdentity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "InputInjectionIPC/ElfSectionReader.hpp"
#include "Toolkit/FileDescriptor.hpp"

namespace veltrin {

namespace {

constexpr std::string_view header = "VeltrinExecutableIdentity/1\n";

// Reads "<key>=<value>\n" at the front of `rest`; the value must be non-empty and free of NUL.
std::optional<std::string_view> takeLine(std::string_view& rest, std::string_view key) {
    if (!rest.starts_with(key) || rest.size() <= key.size() || rest[key.size()] != '=') return std::nullopt;
    const std::size_t end = rest.find('\n', key.size() + 1);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view value = rest.substr(key.size() + 1, end - key.size() - 1);
    if (value.empty() || value.find('\0') != std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
    return value;
}

}  // namespace

std::optional<ExecutableIdentity> ExecutableIdentity::parse(ByteView bytes) {
    if (bytes.size() > maximumBytes) return std::nullopt;
    std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (rest.ends_with('\0')) rest.remove_suffix(1);  // the terminator and any padding
    if (!rest.starts_with(header)) return std::nullopt;
    rest.remove_prefix(header.size());
    const auto role = takeLine(rest, "role");
    if (!role) return std::nullopt;
    const auto bundle = takeLine(rest, "bundle");
    if (!bundle) return std::nullopt;
    const auto team = takeLine(rest, "team");
    if (!team || !rest.empty()) return std::nullopt;
    InjectorIPCPeerRole parsedRole;
    if (*role == "app") {
        parsedRole = InjectorIPCPeerRole::app;
    } else if (*role == "helper") {
        parsedRole = InjectorIPCPeerRole::helper;
    } else {
        return std::nullopt;
    }
    return ExecutableIdentity{parsedRole, std::string(*bundle), std::string(*team)};
}

std::string ExecutableIdentity::text() const {
    std::string out(header);
    out += "role=";
    out += description(role);
    out += "\nbundle=" + bundleIdentifier + "\nteam=" + teamIdentifier + "\n";
    return out;
}

std::expected<std::optional<ExecutableIdentity>, int> ExecutableIdentity::read(int fd) {
    auto section = readElfSection(FileElfByteSource(fd), sectionName, maximumBytes);
    if (!section) return std::unexpected(section.error());
    if (!*section) return std::optional<ExecutableIdentity>{};
    return parse(**section);
}

std::expected<std::optional<ExecutableIdentity>, int> ExecutableIdentity::read(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno);
    return read(fd.get());
}

std::optional<InjectorCodeSigningRequirement> InjectorCodeSigningRequirement::parse(std::string_view text) {
    constexpr std::string_view prefix = "anchor apple generic and identifier \"";
    constexpr std::string_view middle = "\" and certificate leaf[subject.OU] = \"";
    if (!text.starts_with(prefix) || !text.ends_with('"')) return std::nullopt;
    const std::string_view body = text.substr(prefix.size(), text.size() - prefix.size() - 1);
    const std::size_t split = body.find(middle);
    if (split == std::string_view::npos) return std::nullopt;
    InjectorCodeSigningRequirement parsed{std::string(body.substr(0, split)),
                                          std::string(body.substr(split + middle.size()))};
    // Only the builder's own output counts: rebuilding must give the same text.
    const auto rebuilt =
        ExactInjectorCodeSigningRequirementBuilder{}.requirement(parsed.bundleIdentifier, parsed.teamIdentifier);
    if (!rebuilt || *rebuilt != text) return std::nullopt;
    return parsed;
}

std::string_view description(PeerExecutableRefusal refusal) {
    switch (refusal) {
        case PeerExecutableRefusal::unreadableExecutable: return "unreadableExecutable";
        case PeerExecutableRefusal::missingIdentity: return "missingIdentity";
        case PeerExecutableRefusal::invalidRequirement: return "invalidRequirement";
        case PeerExecutableRefusal::identityMismatch: return "identityMismatch";
        case PeerExecutableRefusal::otherUser: return "otherUser";
    }
    return "unknown";
}

std::expected<void, PeerExecutableRefusal> checkExecutableIdentity(const ExecutableIdentity& identity,
                                                                   std::string_view requirement) {
    const auto parsed = InjectorCodeSigningRequirement::parse(requirement);
    if (!parsed) return std::unexpected(PeerExecutableRefusal::invalidRequirement);
    if (identity.bundleIdentifier != parsed->bundleIdentifier || identity.teamIdentifier != parsed->teamIdentifier ||
        bundleIdentifier(identity.role) != identity.bundleIdentifier) {
        return std::unexpected(PeerExecutableRefusal::identityMismatch);
    }
    return {};
}

std::expected<void, PeerExecutableRefusal> checkExecutableIdentity(const ExecutableIdentity& identity,
                                                                   const InjectorIPCPeerPolicy& policy) {
    auto checked = checkExecutableIdentity(identity, policy.codeSigningRequirement);
    if (!checked) return checked;
    if (identity.role != policy.expectedPeerRole) return std::unexpected(PeerExecutableRefusal::identityMismatch);
    return {};
}

std::expected<void, PeerExecutableRefusal> checkPeerExecutable(pid_t pid, const InjectorIPCPeerPolicy& policy,
                                                               const std::string& procRoot) {
    if (pid <= 0) return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
    const auto identity = ExecutableIdentity::read(procRoot + "/" + std::to_string(pid) + "/exe");
    if (!identity) return std::unexpected(PeerExecutableRefusal::unreadableExecutable);
    if (!*identity) return std::unexpected(PeerExecutableRefusal::missingIdentity);
    return checkExecutableIdentity(**identity, policy);
}

std::expected<std::string, InjectorIPCAuthenticationError> SystemInjectorTeamIdentifierProvider::teamIdentifier()
    const {
    const auto identity = ExecutableIdentity::read(path_);
    if (!identity) return std::unexpected(InjectorIPCAuthenticationError::codeSigningStatus(identity.error()));
    if (!*identity || (*identity)->teamIdentifier.empty()) {
        return std::unexpected(InjectorIPCAuthenticationError::missingTeamIdentifier());
    }
    return (*identity)->teamIdentifier;
}

}  // namespace veltrin
