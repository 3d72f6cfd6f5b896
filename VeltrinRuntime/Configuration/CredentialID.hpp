#pragma once

#include "VeltrinRuntime/Configuration/ConfigurationIdentifier.hpp"

namespace veltrin {

struct CredentialIDTag {
    static constexpr std::string_view typeName = "CredentialID";
};

// Names a stored pairing credential (the pre-shared key kept by the credential repository);
// the keychain-style account of the key is "pairing-psk/" followed by the identifier.
using CredentialID = ConfigurationIdentifier<CredentialIDTag>;

extern template class ConfigurationIdentifier<CredentialIDTag>;

}  // namespace veltrin
