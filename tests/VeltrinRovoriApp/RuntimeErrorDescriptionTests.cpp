#include "VeltrinRovoriApp/RuntimeErrorDescription.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veltrin {
namespace {

TEST(RuntimeErrorDescription, GivesOneSentencePerCaseAndAppendsOnlyTheTwoPayloadsRaw) {
    const struct {
        RuntimeError error;
        std::string expected;
    } cases[] = {
        {RuntimeError::journalFailed("disk full"),
         "La medición se ha detenido porque el diario no pudo guardarse o cerrarse. Reinicia Veltrin antes de volver "
         "a medir."},
        {RuntimeError::listenerFailed(" puerto ocupado\n"), "No se pudo mantener el enlace de red:  puerto ocupado\n"},
        {RuntimeError::listenerFailed(""), "No se pudo mantener el enlace de red: "},
        {RuntimeError::calibrationFailed("sin cara"), "La calibración no terminó: sin cara"},
        {RuntimeError::configurationFailed("EIO"),
         "No se pudo aplicar o guardar la configuración. Revisa el estado actual y vuelve a intentarlo."},
        {RuntimeError::cameraUnavailable(), "La cámara configurada no está disponible."},
        {RuntimeError::localCleanupIncomplete(),
         "Veltrin retiró la configuración, pero no pudo terminar toda la limpieza local. Reinicia Veltrin antes de "
         "volver a emparejar este equipo."},
        {RuntimeError::noMarkableDecision(), "No hay un cambio reciente que se pueda marcar."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runtimeErrorDescription(c.error), c.expected) << c.error.description();
    }
    // The payload of the journal and configuration failures never shows.
    EXPECT_EQ(runtimeErrorDescription(RuntimeError::journalFailed("a")),
              runtimeErrorDescription(RuntimeError::journalFailed("b")));
    EXPECT_EQ(runtimeErrorDescription(RuntimeError::configurationFailed("a")),
              runtimeErrorDescription(RuntimeError::configurationFailed("")));
}

}  // namespace
}  // namespace veltrin
