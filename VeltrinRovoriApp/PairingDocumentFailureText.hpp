#pragma once

#include <optional>
#include <string_view>

#include "VeltrinRovoriApp/AppError.hpp"

namespace veltrin {

// The person's reading of a failed invitation document: a file that cannot be read, one that
// is no invitation at all, and one that has expired need different next steps.
struct PairingDocumentFailureText {
    static constexpr std::string_view unreadable =
        "No se puede leer el archivo. Comprueba que exista y que tengas permiso para abrirlo.";
    static constexpr std::string_view notAnInvitation = "El archivo no es una invitación de Veltrin.";
    static constexpr std::string_view expired = "La invitación ha caducado: pide una nueva al equipo principal.";
    // After a document's import: the file was deleted, as it carried the one-time secret.
    static constexpr std::string_view importedAndRemoved =
        "Invitación importada. El archivo de invitación se ha borrado porque contiene una clave de un solo uso.";

    // One of the three texts above, or nothing for a failure of another kind (a role or store
    // refusal), which keeps its own text.
    static std::optional<std::string_view> of(const AppError& error);
};

}  // namespace veltrin
