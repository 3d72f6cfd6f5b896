#include "VeltrinRovoriApp/StartupProblem.hpp"

#include <cstdint>
#include <string>
#include <variant>

#include "VeltrinRuntime/Configuration/FileConfigRepository.hpp"
#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Configuration/InstallationIdentityStore.hpp"
#include "VeltrinRuntime/Pairing/FileInvitationRegistry.hpp"

namespace veltrin {

namespace {

// The Secret Service's status for a locked collection (libsecret's SECRET_ERROR_IS_LOCKED).
constexpr std::int32_t lockedStatus = 2;

constexpr std::string_view keptPairing = " El emparejamiento de este equipo se conserva.";

// The first of the folder's files that does not load; the identity file when none of the
// others fails (it is only refused while paired).
std::filesystem::path damagedFileIn(const std::filesystem::path& folder) {
    if (!FileConfigRepository(folder).loadActive()) return folder / FileConfigRepository::fileName;
    if (!FileDraftRepository(folder).load()) return folder / FileDraftRepository::fileName;
    if (!FileInvitationRegistry(folder).allRecords()) return folder / FileInvitationRegistry::fileName;
    return folder / InstallationIdentityStore::fileName;
}

}  // namespace

std::string StartupProblem::title() const {
    switch (kind) {
        case Case::keyringLocked: return "El llavero del sistema está bloqueado";
        case Case::keyringUnavailable: return "El llavero del sistema no está disponible";
        case Case::damagedFile: return "Un archivo de configuración está dañado";
        case Case::missingKey: return "Falta la clave del emparejamiento en el llavero";
        case Case::missingPart: return "Veltrin no puede iniciarse";
    }
    return {};
}

std::string StartupProblem::message() const {
    const std::string what = problemMessage();
    return forgetFailure ? *forgetFailure + "\n\n" + what : what;
}

std::string StartupProblem::problemMessage() const {
    switch (kind) {
        case Case::keyringLocked:
            return "Veltrin guarda las claves del emparejamiento en el llavero del sistema y no puede leerlas "
                   "mientras esté bloqueado. Desbloquéalo y vuelve a abrir Veltrin, o pulsa Reintentar." +
                   std::string(keptPairing);
        case Case::keyringUnavailable:
            return "Veltrin guarda las claves del emparejamiento en el llavero del sistema, que no está en marcha o "
                   "no responde. Inicia el llavero de tu escritorio, desbloquéalo y vuelve a abrir Veltrin, o pulsa "
                   "Reintentar." +
                   std::string(keptPairing);
        case Case::damagedFile:
            return "Veltrin no puede usar el archivo «" + file.string() +
                   "». Si no puedes recuperarlo, olvida este equipo para empezar de nuevo; después tendrás que volver "
                   "a emparejar los dos equipos.";
        case Case::missingKey:
            return "Este equipo está emparejado, pero el llavero del sistema ya no guarda la clave que lo une con el "
                   "otro equipo (por ejemplo, porque el llavero se restableció). Olvida este equipo y vuelve a "
                   "emparejar los dos equipos, o pulsa Reintentar si la clave está en otro llavero que aún no está "
                   "abierto.";
        case Case::missingPart:
            return "Falta una parte de Veltrin: no se pudo cargar «" + file.string() + "». Vuelve a instalar Veltrin.";
    }
    return {};
}

std::optional<StartupProblem> StartupProblem::of(const RuntimeBootstrapFailure& failure,
                                                 const std::filesystem::path& folder) {
    if (const auto* own = std::get_if<RuntimeBootstrapError>(&failure);
        own && *own == RuntimeBootstrapError::activeCredentialUnavailable) {
        return StartupProblem{Case::missingKey, {}, std::nullopt};
    }
    const auto* stored = std::get_if<ConfigurationError>(&failure);
    if (stored == nullptr) return std::nullopt;
    if (const auto* keyring = std::get_if<SecretRepositoryError>(stored)) {
        if (keyring->reason == SecretRepositoryError::Reason::locked) {
            return StartupProblem{Case::keyringLocked, {}, std::nullopt};
        }
        return StartupProblem{Case::keyringUnavailable, {}, std::nullopt};
    }
    // The migration reads the older single key first, and its error keeps only the store's
    // status and message: the Secret Service's answer for a locked collection is told by both.
    if (const auto* legacy = std::get_if<LegacyPairingSecretsError>(stored);
        legacy && legacy->kind == LegacyPairingSecretsError::Kind::unexpectedStatus) {
        const bool locked = legacy->status == lockedStatus && legacy->message.find("locked") != std::string::npos;
        return StartupProblem{locked ? Case::keyringLocked : Case::keyringUnavailable, {}, std::nullopt};
    }
    const bool damaged = std::holds_alternative<ConfigStoreError>(*stored) ||
                         *stored == ConfigurationError(InvitationRegistryError::corrupted) ||
                         std::holds_alternative<InstallationIdentityError>(*stored);
    if (!damaged) return std::nullopt;
    return StartupProblem{Case::damagedFile, damagedFileIn(folder), std::nullopt};
}

}  // namespace veltrin
