#include "VeltrinRovoriApp/StartupForgetting.hpp"

#include <filesystem>
#include <system_error>

#include "VeltrinRuntime/Configuration/InstallationIdentityStore.hpp"
#include "VeltrinRuntime/Pairing/FileInvitationRegistry.hpp"

namespace veltrin {

namespace {

std::string startupForgettingFailure(const StartupProblem& problem, const RuntimeBootstrap& bootstrap) {
    if (problem.file.empty()) {
        return "No se pudo olvidar este equipo: Veltrin no pudo borrar su configuración en «" +
               bootstrap.directory().string() + "». Comprueba que puedes escribir en esa carpeta y pulsa Reintentar.";
    }
    // A folder or a link in the file's place is not removed for the person: it may hold
    // something of theirs.
    return "No se pudo olvidar este equipo: Veltrin no pudo borrar «" + problem.file.string() +
           "». Muévelo a otra carpeta o cámbiale el nombre y pulsa Reintentar.";
}

}  // namespace

std::optional<std::string> forgetAfterStartupProblem(const StartupProblem& problem, const RuntimeBootstrap& bootstrap) {
    const bool forgotten = bootstrap.configurationCoordinator()->forgetLocalPairing().has_value();
    bool removed = true;
    const auto name = problem.file.filename();
    if (name == FileInvitationRegistry::fileName || name == InstallationIdentityStore::fileName) {
        std::error_code error;
        std::filesystem::remove(problem.file, error);
        removed = !error;
    }
    if (forgotten && removed) return std::nullopt;
    return startupForgettingFailure(problem, bootstrap);
}

}  // namespace veltrin
