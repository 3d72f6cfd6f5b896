#include "VeltrinRuntime/Pairing/PairingInvitationCodec.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <span>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Toolkit/Base64.hpp"
#include "Toolkit/Crypto.hpp"
#include "VeltrinRuntime/Pairing/PairingKeyDerivation.hpp"

namespace veltrin {
namespace {

using InvitationError = PairingInvitationError;

constexpr std::array<std::string_view, 6> invitationWireKeys{
    "bootstrapSecret", "createdAtUnixMs", "expiresAtUnixMs", "hostPeerID", "invitationID", "protocolVersion"};

bool isInvitationManualBodyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Creates the missing folders of the path with mode 0700; an existing folder is used unchanged.
bool makeInvitationFolder(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (partial.empty() || partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            if (::chmod(partial.c_str(), 0700) != 0) return false;
            continue;
        }
        if (errno != EEXIST) return false;
        struct stat info {};
        if (::stat(partial.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    }
    return true;
}

bool writeAllInvitationBytes(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Overwrites the text when the scope ends, on every path out of it.
struct TextWipe {
    std::string& text;
    ~TextWipe() { wipeInvitationText(text); }
};

// Overwrites the Base64 secret a parsed or built invitation object holds.
struct SecretFieldWipe {
    json::Json& object;
    ~SecretFieldWipe() {
        if (!object.is_object()) return;
        if (const auto field = object.find("bootstrapSecret"); field != object.end() && field->is_string())
            wipeInvitationText(field->get_ref<std::string&>());
    }
};

}  // namespace

void wipeInvitationText(std::string& text) {
    crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
}

std::int64_t systemUnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

PairingInvitationCodec::PairingInvitationCodec(Clock nowUnixMs) : nowUnixMs_(std::move(nowUnixMs)) {}

auto PairingInvitationCodec::validateStructure(const PairingInvitation& invitation) -> Result<void> {
    if (invitation.protocolVersion != PairingInvitation::currentProtocolVersion)
        return std::unexpected(InvitationError::unsupportedProtocolVersion);
    if (invitation.bootstrapSecret.size() != PairingInvitation::bootstrapSecretByteCount)
        return std::unexpected(InvitationError::invalidBootstrapSecret);
    if (invitation.createdAtUnixMs < 0 || invitation.createdAtUnixMs >= invitation.expiresAtUnixMs)
        return std::unexpected(InvitationError::invalidTimestamps);
    return {};
}

auto PairingInvitationCodec::create(RuntimeRole localRole, PeerID hostPeerID, std::int64_t ttlMs,
                                    std::optional<SecretBytes> bootstrapSecret, UuidBytes invitationID) const
    -> Result<PairingInvitation> {
    if (localRole != RuntimeRole::host) return std::unexpected(InvitationError::onlyHostMayCreate);
    const std::int64_t now = nowUnixMs_();
    if (ttlMs <= 0 || now > std::numeric_limits<std::int64_t>::max() - ttlMs)
        return std::unexpected(InvitationError::invalidTimestamps);
    if (!bootstrapSecret) {
        auto fresh = PairingSecureRandom::bytes(PairingInvitation::bootstrapSecretByteCount);
        if (!fresh) return std::unexpected(fresh.error());
        bootstrapSecret.emplace(std::move(*fresh));
    }
    PairingInvitation invitation{PairingInvitation::currentProtocolVersion, invitationID, std::move(hostPeerID),
                                 std::move(*bootstrapSecret), now, now + ttlMs};
    if (auto valid = validateStructure(invitation); !valid) return std::unexpected(valid.error());
    return invitation;
}

auto PairingInvitationCodec::encode(const PairingInvitation& invitation) -> Result<std::string> {
    if (auto valid = validateStructure(invitation); !valid) return std::unexpected(valid.error());
    json::Json wire = json::Json::object();
    const SecretFieldWipe wipeWire{wire};
    wire["protocolVersion"] = invitation.protocolVersion;
    wire["invitationID"] = formatUuid(invitation.invitationID);
    wire["hostPeerID"] = invitation.hostPeerID.value();
    wire["bootstrapSecret"] = base64Encode(invitation.bootstrapSecret.view());
    wire["createdAtUnixMs"] = invitation.createdAtUnixMs;
    wire["expiresAtUnixMs"] = invitation.expiresAtUnixMs;
    auto text = json::write(wire);
    if (!text || text->empty()) return std::unexpected(InvitationError::emptyPayload);
    if (text->size() > maximumFileByteCount) {
        wipeInvitationText(*text);
        return std::unexpected(InvitationError::payloadTooLarge);
    }
    return std::move(*text);
}

auto PairingInvitationCodec::encodeManual(const PairingInvitation& invitation) -> Result<std::string> {
    auto bytes = encode(invitation);
    if (!bytes) return std::unexpected(bytes.error());
    const TextWipe wipeBytes{*bytes};
    auto body = base64UrlEncode(asBytes(*bytes));
    const TextWipe wipeBody{body};
    std::string text;
    text.reserve(manualPrefix.size() + body.size());
    text += manualPrefix;
    text += body;
    if (text.size() > maximumManualCharacterCount) {
        wipeInvitationText(text);
        return std::unexpected(InvitationError::manualPayloadTooLarge);
    }
    return text;
}

std::optional<std::int64_t> PairingInvitationCodec::exactInt64(const json::Json& value) {
    // Booleans are not numbers to the parser; floats (any fraction or exponent) are refused.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

auto PairingInvitationCodec::decodeStructure(std::string_view data) -> Result<PairingInvitation> {
    if (data.empty()) return std::unexpected(InvitationError::emptyPayload);
    if (data.size() > maximumFileByteCount) return std::unexpected(InvitationError::payloadTooLarge);
    // From another machine: a key named twice is refused, not silently resolved.
    auto parsed = json::parseStrict(data);
    if (!parsed || !(parsed->is_object() || parsed->is_array())) return std::unexpected(InvitationError::invalidJSON);
    if (!parsed->is_object()) return std::unexpected(InvitationError::invalidTopLevel);
    const SecretFieldWipe wipeParsed{*parsed};
    const auto& object = *parsed;
    if (object.size() != invitationWireKeys.size()) return std::unexpected(InvitationError::unexpectedKeys);
    for (const auto key : invitationWireKeys)
        if (!object.contains(key)) return std::unexpected(InvitationError::unexpectedKeys);

    const auto version = exactInt64(object.at("protocolVersion"));
    const auto& idValue = object.at("invitationID");
    const auto& hostValue = object.at("hostPeerID");
    const auto& secretValue = object.at("bootstrapSecret");
    const auto created = exactInt64(object.at("createdAtUnixMs"));
    const auto expires = exactInt64(object.at("expiresAtUnixMs"));
    if (!version || !idValue.is_string() || !hostValue.is_string() || !secretValue.is_string() || !created || !expires)
        return std::unexpected(InvitationError::invalidFieldType);

    if (*version != PairingInvitation::currentProtocolVersion)
        return std::unexpected(InvitationError::unsupportedProtocolVersion);
    const auto invitationID = parseUuid(idValue.get_ref<const std::string&>());
    if (!invitationID) return std::unexpected(InvitationError::invalidInvitationID);
    auto hostPeerID = PeerID::fromUuidString(hostValue.get_ref<const std::string&>());
    if (!hostPeerID) return std::unexpected(InvitationError::invalidHostPeerID);
    std::optional<SecretBytes> secret;
    if (auto decoded = base64Decode(secretValue.get_ref<const std::string&>())) secret.emplace(std::move(*decoded));
    if (!secret || secret->size() != PairingInvitation::bootstrapSecretByteCount)
        return std::unexpected(InvitationError::invalidBootstrapSecret);
    if (*created < 0 || *created >= *expires) return std::unexpected(InvitationError::invalidTimestamps);
    // Every field has been read from the one parse above: no second pass can disagree with it.

    PairingInvitation invitation{*version, *invitationID, std::move(*hostPeerID), std::move(*secret), *created, *expires};
    if (auto valid = validateStructure(invitation); !valid) return std::unexpected(valid.error());
    return invitation;
}

auto PairingInvitationCodec::decodeManualStructure(std::string_view text) -> Result<PairingInvitation> {
    if (text.empty()) return std::unexpected(InvitationError::emptyPayload);
    if (text.size() > maximumManualCharacterCount) return std::unexpected(InvitationError::manualPayloadTooLarge);
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 127) return std::unexpected(InvitationError::invalidManualEncoding);
    if (!text.starts_with(manualPrefix)) return std::unexpected(InvitationError::invalidManualPrefix);
    const auto body = text.substr(manualPrefix.size());
    if (body.empty() || body.size() % 4 == 1) return std::unexpected(InvitationError::invalidManualEncoding);
    for (const char c : body)
        if (!isInvitationManualBodyCharacter(c)) return std::unexpected(InvitationError::invalidManualEncoding);
    // Strict: unused bits must be zero, so an invitation has exactly one manual text.
    std::optional<SecretBytes> bytes;
    if (auto decoded = base64UrlDecode(body)) bytes.emplace(std::move(*decoded));
    if (!bytes || bytes->size() > maximumFileByteCount) return std::unexpected(InvitationError::invalidManualEncoding);
    return decodeStructure(std::string_view(reinterpret_cast<const char*>(bytes->view().data()), bytes->size()));
}

auto PairingInvitationCodec::checkExpiry(Result<PairingInvitation> invitation) const -> Result<PairingInvitation> {
    if (invitation && nowUnixMs_() >= invitation->expiresAtUnixMs) return std::unexpected(InvitationError::expired);
    return invitation;
}

auto PairingInvitationCodec::decode(std::string_view data) const -> Result<PairingInvitation> {
    return checkExpiry(decodeStructure(data));
}

auto PairingInvitationCodec::decodeForImport(std::string_view data, RuntimeRole localRole) const
    -> Result<PairingInvitation> {
    if (localRole != RuntimeRole::satellite) return std::unexpected(InvitationError::onlySatelliteMayImport);
    return decode(data);
}

auto PairingInvitationCodec::decodeManual(std::string_view text) const -> Result<PairingInvitation> {
    return checkExpiry(decodeManualStructure(text));
}

auto PairingInvitationCodec::decodeManualForImport(std::string_view text, RuntimeRole localRole) const
    -> Result<PairingInvitation> {
    if (localRole != RuntimeRole::satellite) return std::unexpected(InvitationError::onlySatelliteMayImport);
    return decodeManual(text);
}

auto PairingInvitationCodec::exportFile(const PairingInvitation& invitation, const std::filesystem::path& folder,
                                        const ExportHook& beforeFirstByte) -> Result<std::filesystem::path> {
    auto bytes = encode(invitation);
    if (!bytes) return std::unexpected(bytes.error());
    const TextWipe wipeBytes{*bytes};
    const std::string name = formatUuid(invitation.invitationID) + ".vtinvite";
    const auto file = folder / name;
    if (!makeInvitationFolder(folder)) return std::unexpected(InvitationError::fileWriteFailed);

    const auto random = crypto::secureRandomBytes(8);
    if (!random) return std::unexpected(InvitationError::fileWriteFailed);
    std::string suffix;
    for (const auto byte : *random) suffix += "0123456789abcdef"[byte >> 4], suffix += "0123456789abcdef"[byte & 15];
    const auto temporary = folder / ("." + name + "." + suffix + ".tmp");

    // Owner-only from its creation: the secret never sits in a file anyone else could open.
    const int descriptor =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(0600));
    if (descriptor < 0) return std::unexpected(InvitationError::fileWriteFailed);
    const auto fail = [&] {
        ::close(descriptor);
        ::unlink(temporary.c_str());
        return std::unexpected(InvitationError::fileWriteFailed);
    };
    if (::fchmod(descriptor, 0600) != 0) return fail();
    if (beforeFirstByte) beforeFirstByte(descriptor);
    if (!writeAllInvitationBytes(descriptor, *bytes) || ::fsync(descriptor) != 0) return fail();
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || (info.st_mode & 0777) != 0600) return fail();
    if (::rename(temporary.c_str(), file.c_str()) != 0) return fail();
    ::close(descriptor);
    if (const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderDescriptor >= 0) {
        ::fsync(folderDescriptor);
        ::close(folderDescriptor);
    }
    return file;
}

}  // namespace veltrin
