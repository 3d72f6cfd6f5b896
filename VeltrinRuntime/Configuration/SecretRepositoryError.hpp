#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrin {

// A secret store failure other than a missing item: `unexpectedStatus` with the store's
// status (on the Secret Service the GError code) and its message. Two errors are equal when
// their statuses are; the message only explains. Neither ever holds secret bytes. `reason`
// tells a person what to do: unlock the keyring, or start one that answers.
struct SecretRepositoryError {
    enum class Reason : std::uint8_t { other, locked, unavailable };

    std::int32_t status = 0;
    std::string message;
    Reason reason = Reason::other;

    static SecretRepositoryError unexpectedStatus(std::int32_t status, std::string message = {},
                                                    Reason reason = Reason::other) {
        return {status, std::move(message), reason};
    }

    // "unexpectedStatus(<status>)", then the message when there is one.
    std::string description() const {
        std::string text = "unexpectedStatus(" + std::to_string(status) + ")";
        if (!message.empty()) text += ": " + message;
        return text;
    }

    bool operator==(const SecretRepositoryError& other) const { return status == other.status; }
};

inline std::string description(const SecretRepositoryError& error) { return error.description(); }

// The Spanish text a person is shown.
inline std::optional<std::string> localizedDescription(const SecretRepositoryError& error) {
    switch (error.reason) {
        case SecretRepositoryError::Reason::locked:
            return "El llavero del sistema está bloqueado. Desbloquéalo y vuelve a abrir Veltrin.";
        case SecretRepositoryError::Reason::unavailable:
            return "El llavero del sistema no está disponible o no responde. Inicia el llavero de tu escritorio, "
                   "desbloquéalo y vuelve a abrir Veltrin.";
        case SecretRepositoryError::Reason::other:
            break;
    }
    return "El llavero del sistema no pudo leer ni guardar las claves de Veltrin. Comprueba que esté desbloqueado "
           "y vuelve a abrir Veltrin.";
}

}  // namespace veltrin
