#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "InputInjectionIPC/InjectorIPCContract.hpp"
#include "InputInjectionIPC/InjectorIPCPeerPolicy.hpp"
#include "Toolkit/Bytes.hpp"

// Each program embeds one identity in its executable, in the ELF section ".veltrin.identity":
//
//   VeltrinExecutableIdentity/1\nrole=<app|helper>\nbundle=<bundle identifier>\nteam=<team>\n
//
// It stands in for a code signature: a program's own team is read from its own executable, and
// the peer transport reads the peer's executable through /proc/<pid>/exe and requires the identity
// that the peer policy's requirement names. It proves which program file the peer runs; it does
// not prove that the file is genuine (any process of the same user can build or run a file that
// carries the same text).
#define VELTRIN_EXECUTABLE_IDENTITY_TEXT(ROLE, BUNDLE) \
    "VeltrinExecutableIdentity/1\nrole=" ROLE "\nbundle=" BUNDLE "\nteam=" VELTRIN_TEAM_IDENTIFIER "\n"

// The section holds the text alone: clang's AddressSanitizer would pad it and tie its own
// metadata to the section, and a copy of the program without the section could not be made.
#if defined(__clang__)
#define VELTRIN_IDENTITY_ATTRIBUTES gnu::used, gnu::section(".veltrin.identity"), clang::no_sanitize("address")
#else
#define VELTRIN_IDENTITY_ATTRIBUTES gnu::used, gnu::section(".veltrin.identity")
#endif

// Put exactly one of these, at namespace scope, into one source file of each program.
#define VELTRIN_EMBED_APP_IDENTITY()                                       \
    extern "C" [[VELTRIN_IDENTITY_ATTRIBUTES]] const char                  \
        veltrinExecutableIdentity[] = VELTRIN_EXECUTABLE_IDENTITY_TEXT("app", VELTRIN_APP_BUNDLE_IDENTIFIER)
#define VELTRIN_EMBED_HELPER_IDENTITY()                                    \
    extern "C" [[VELTRIN_IDENTITY_ATTRIBUTES]] const char                  \
        veltrinExecutableIdentity[] = VELTRIN_EXECUTABLE_IDENTITY_TEXT("helper", VELTRIN_HELPER_BUNDLE_IDENTIFIER)

namespace veltrin {

struct ExecutableIdentity {
    InjectorIPCPeerRole role;
    std::string bundleIdentifier;
    std::string teamIdentifier;

    friend bool operator==(const ExecutableIdentity&, const ExecutableIdentity&) = default;

    static constexpr std::string_view sectionName = ".veltrin.identity";
    static constexpr std::size_t maximumBytes = 1024;

    // Strict: the exact header line, then role, bundle and team lines in that order, each value
    // non-empty; trailing NUL bytes (the C string's terminator, padding) are ignored.
    static std::optional<ExecutableIdentity> parse(ByteView bytes);
    std::string text() const;

    // The identity embedded in the executable open on `fd`; nothing when it has none or a
    // damaged one; the system error number when reading fails.
    static std::expected<std::optional<ExecutableIdentity>, int> read(int fd);
    // The same for a path (opened read-only, following the /proc/<pid>/exe link).
    static std::expected<std::optional<ExecutableIdentity>, int> read(const std::string& path);
};

// The bundle and team identifier a requirement built by ExactInjectorCodeSigningRequirementBuilder
// names; nothing for any other text.
struct InjectorCodeSigningRequirement {
    std::string bundleIdentifier;
    std::string teamIdentifier;

    static std::optional<InjectorCodeSigningRequirement> parse(std::string_view text);
};

// Why a peer's executable was refused.
enum class PeerExecutableRefusal {
    unreadableExecutable,  // /proc/<pid>/exe could not be opened or read
    missingIdentity,       // the executable carries no (readable) identity
    invalidRequirement,    // the policy's requirement is not one the builder makes
    identityMismatch,      // role, bundle or team differ from what the policy requires
    otherUser,             // the peer runs under another effective user id
};

std::string_view description(PeerExecutableRefusal refusal);

// Does `identity` satisfy a requirement (the bundle identifier and team it names, and a role whose
// bundle identifier that is)?
std::expected<void, PeerExecutableRefusal> checkExecutableIdentity(const ExecutableIdentity& identity,
                                                                   std::string_view requirement);

// Does `identity` satisfy `policy` (role, and the requirement's bundle and team)?
std::expected<void, PeerExecutableRefusal> checkExecutableIdentity(const ExecutableIdentity& identity,
                                                                   const InjectorIPCPeerPolicy& policy);

// Reads the identity of the executable that process `pid` runs (`procRoot`/<pid>/exe) and checks it.
std::expected<void, PeerExecutableRefusal> checkPeerExecutable(pid_t pid, const InjectorIPCPeerPolicy& policy,
                                                               const std::string& procRoot = "/proc");

// The team of the running program, read from its own executable's identity.
class SystemInjectorTeamIdentifierProvider final : public InjectorTeamIdentifierProviding {
public:
    SystemInjectorTeamIdentifierProvider() = default;
    // Reads another file instead of /proc/self/exe (tests).
    explicit SystemInjectorTeamIdentifierProvider(std::string executablePath) : path_(std::move(executablePath)) {}

    // codeSigningStatus(errno) when the executable cannot be read; missingTeamIdentifier when it
    // carries no identity or an empty team. The team is returned unchanged (the builder validates it).
    std::expected<std::string, InjectorIPCAuthenticationError> teamIdentifier() const override;

private:
    std::string path_ = "/proc/self/exe";
};

}  // namespace veltrin
