#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Toolkit/Json.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitation.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationError.hpp"
#include "VeltrinRuntime/RuntimeRole.hpp"

namespace veltrin {

// The invitation's wire JSON (six keys, sorted, compact, at most 4096 bytes), its manual text
// ("VT2-" and the JSON in unpadded URL-safe Base64) and its file "<id>.vtinvite" (mode 0600).
// No mutable state: usable from any thread; the clock must be too.
class PairingInvitationCodec {
public:
    using Clock = std::function<std::int64_t()>;  // wall-clock Unix milliseconds
    template <typename T>
    using Result = std::expected<T, PairingInvitationError>;

    static constexpr std::size_t maximumFileByteCount = 4096;
    static constexpr std::string_view manualPrefix = "VT2-";
    static constexpr std::size_t maximumManualCharacterCount = 5466;

    explicit PairingInvitationCodec(Clock nowUnixMs);

    // Called with the temporary file's descriptor after it is created and before its first
    // byte is written (for tests).
    using ExportHook = std::function<void(int descriptor)>;

    Result<PairingInvitation> create(RuntimeRole localRole, PeerID hostPeerID, std::int64_t ttlMs,
                                     std::optional<SecretBytes> bootstrapSecret, UuidBytes invitationID) const;

    // The texts carry the secret: a caller done with one overwrites it (wipeInvitationText).
    static Result<std::string> encode(const PairingInvitation& invitation);
    static Result<std::string> encodeManual(const PairingInvitation& invitation);
    // Writes "<lower-case id>.vtinvite" into the folder (created 0700 where missing): a
    // temporary file made with mode 0600 before its first byte, synced, then renamed over.
    static Result<std::filesystem::path> exportFile(const PairingInvitation& invitation,
                                                    const std::filesystem::path& folder,
                                                    const ExportHook& beforeFirstByte = {});

    static Result<PairingInvitation> decodeStructure(std::string_view data);
    Result<PairingInvitation> decode(std::string_view data) const;
    Result<PairingInvitation> decodeForImport(std::string_view data, RuntimeRole localRole) const;
    static Result<PairingInvitation> decodeManualStructure(std::string_view text);
    Result<PairingInvitation> decodeManual(std::string_view text) const;
    Result<PairingInvitation> decodeManualForImport(std::string_view text, RuntimeRole localRole) const;

    // The invariant: version 2, a 32-byte secret, 0 <= created < expires.
    static Result<void> validateStructure(const PairingInvitation& invitation);

    std::int64_t nowUnixMs() const { return nowUnixMs_(); }

private:
    static std::optional<std::int64_t> exactInt64(const json::Json& value);
    Result<PairingInvitation> checkExpiry(Result<PairingInvitation> invitation) const;

    Clock nowUnixMs_;
};

// Overwrites a text that held an invitation (its JSON, manual text or Base64 secret).
void wipeInvitationText(std::string& text);

// The system clock as Unix milliseconds.
std::int64_t systemUnixMs();

}  // namespace veltrin
