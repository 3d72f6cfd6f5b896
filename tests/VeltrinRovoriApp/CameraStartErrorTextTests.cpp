#include <gtest/gtest.h>

#include <cerrno>

#include "VeltrinRovoriApp/CameraStartErrorText.hpp"
#include "VeltrinRuntime/CameraPoseSource.hpp"

namespace veltrin {
namespace {

TEST(CameraStartErrorText, EachCauseOfAFailedOpenReadsInSpanish) {
    struct Case {
        CameraStartError error;
        const char* text;
    };
    const Case cases[] = {
        {posixCameraStartError(EBUSY), "La cámara está en uso por otra aplicación."},
        {posixCameraStartError(EACCES), "Sin permiso para abrir la cámara: el usuario debe pertenecer al grupo video."},
        {posixCameraStartError(EPERM), "Sin permiso para abrir la cámara: el usuario debe pertenecer al grupo video."},
        {posixCameraStartError(ENODEV), "Cámara no encontrada"},
        {posixCameraStartError(ENOENT), "Cámara no encontrada"},
        // Any other system error: never the system's English text.
        {posixCameraStartError(EIO), "No se pudo abrir la cámara"},
        {cameraNotFoundError(), "Cámara no encontrada"},
        {cameraOpenFailedError(), "No se pudo abrir la cámara"},
        {cameraAccessDeniedError(), "Veltrin no tiene acceso a la cámara"},
        {CameraStartError{"Veltrin", 9, ""}, "No se pudo abrir la cámara"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(description(c.error));
        EXPECT_EQ(cameraStartErrorText(c.error), c.text);
    }
    // The system's code and text stay in the value, for the logs.
    EXPECT_EQ(posixCameraStartError(EBUSY).code, EBUSY);
    EXPECT_EQ(posixCameraStartError(EBUSY).domain, "POSIX");
}

}  // namespace
}  // namespace veltrin
