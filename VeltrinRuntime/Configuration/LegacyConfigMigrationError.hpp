#pragma once

#include <cstdint>
#include <string>

namespace veltrin {

// Why an older configuration cannot be migrated: the legacy role text is neither "host" nor
// "satellite" (carries the text); the older pairing key is not 32 bytes (carries its length);
// a legacy-layout file but no older key; the older key still exists but the configuration's
// own credential is missing or not 32 bytes.
struct LegacyConfigMigrationError {
    enum class Kind : std::uint8_t {
        unsupportedLegacyRole,
        invalidLegacyCredentialLength,
        missingLegacyCredential,
        referencedCredentialMissing
    };

    Kind kind;
    std::string role{};
    std::int64_t length = 0;

    static LegacyConfigMigrationError unsupportedLegacyRole(std::string role) {
        return {Kind::unsupportedLegacyRole, std::move(role), 0};
    }
    static LegacyConfigMigrationError invalidLegacyCredentialLength(std::int64_t length) {
        return {Kind::invalidLegacyCredentialLength, {}, length};
    }
    static LegacyConfigMigrationError missingLegacyCredential() { return {Kind::missingLegacyCredential}; }
    static LegacyConfigMigrationError referencedCredentialMissing() { return {Kind::referencedCredentialMissing}; }

    // The case name with its payload: "unsupportedLegacyRole(<text>)",
    // "invalidLegacyCredentialLength(<n>)"; never any key bytes.
    std::string description() const {
        switch (kind) {
            case Kind::unsupportedLegacyRole: return "unsupportedLegacyRole(" + role + ")";
            case Kind::invalidLegacyCredentialLength: return "invalidLegacyCredentialLength(" + std::to_string(length) + ")";
            case Kind::missingLegacyCredential: return "missingLegacyCredential";
            case Kind::referencedCredentialMissing: return "referencedCredentialMissing";
        }
        return {};
    }

    bool operator==(const LegacyConfigMigrationError&) const = default;
};

// The migration stopped on request after a stage (only when the caller asks for it).
struct MigrationCrash {
    bool operator==(const MigrationCrash&) const = default;
};

// The older single pairing-key item could not be read or deleted: the secret store's status
// (on the Secret Service the GError code) with its message, or a stored value that is not a
// byte string. Equal when kind and status are; the message only explains.
struct LegacyPairingSecretsError {
    enum class Kind : std::uint8_t { unexpectedStatus, invalidPayload };

    Kind kind;
    std::int32_t status = 0;
    std::string message{};

    static LegacyPairingSecretsError unexpectedStatus(std::int32_t status, std::string message = {}) {
        return {Kind::unexpectedStatus, status, std::move(message)};
    }
    static LegacyPairingSecretsError invalidPayload() { return {Kind::invalidPayload}; }

    std::string description() const {
        if (kind == Kind::invalidPayload) return "invalidPayload";
        std::string text = "unexpectedStatus(" + std::to_string(status) + ")";
        if (!message.empty()) text += ": " + message;
        return text;
    }

    bool operator==(const LegacyPairingSecretsError& other) const {
        return kind == other.kind && status == other.status;
    }
};

}  // namespace veltrin
