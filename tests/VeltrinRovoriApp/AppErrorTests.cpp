#include "VeltrinRovoriApp/AppError.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VeltrinRovoriApp/CalibrationLayoutDetectionError.hpp"
#include "VeltrinRovoriApp/FileSystemError.hpp"
#include "VeltrinRovoriApp/PairingDocumentHandler.hpp"
#include "VeltrinRovoriApp/PairingShareError.hpp"
#include "VeltrinRuntime/Configuration/RuntimeConfigurationError.hpp"
#include "VeltrinRuntime/ManualInputControlError.hpp"
#include "VeltrinRuntime/PoseCameraSource.hpp"

namespace veltrin {
namespace {

TEST(AppError, KeepsTheTypedErrorAndItsTexts) {
    const AppError share(PairingShareError::timedOut);
    EXPECT_TRUE(share.is<PairingShareError>());
    EXPECT_FALSE(share.is<PairingDocumentHandlerError>());
    ASSERT_NE(share.as<PairingShareError>(), nullptr);
    EXPECT_EQ(*share.as<PairingShareError>(), PairingShareError::timedOut);
    EXPECT_EQ(share.as<FileSystemError>(), nullptr);
    EXPECT_EQ(share.description(), "timedOut");
    EXPECT_EQ(share.localizedDescription(),
              "Se agotó el tiempo para guardar la invitación. Vuelve a intentarlo.");
    EXPECT_FALSE(share.isCancellation());

    // A type without a user-facing text has none; one case of a type may have none either.
    const AppError handler(PairingDocumentHandlerError::payloadTooLarge);
    EXPECT_EQ(handler.description(), "payloadTooLarge");
    EXPECT_EQ(handler.localizedDescription(), std::nullopt);
    EXPECT_EQ(AppError(PairingShareError::cancelled).localizedDescription(), std::nullopt);
    EXPECT_EQ(AppError(FileSystemError{ENOENT}).description(), "fileSystem(ENOENT)");
}

// One error the app layer passes on: wrapped, the same value comes back through is/as.
struct WrappedCase {
    AppError error;
    std::function<bool(const AppError&)> givesBackTheSameValue;
    std::string description;
    std::optional<std::string> localized;
};

template <typename E>
WrappedCase wrapped(E error, std::string description, std::optional<std::string> localized) {
    return {AppError(error),
            [error](const AppError& wrappedError) {
                return wrappedError.is<E>() && wrappedError.as<E>() != nullptr && *wrappedError.as<E>() == error &&
                       !wrappedError.is<PairingShareError>();
            },
            std::move(description), std::move(localized)};
}

TEST(AppError, WrapsEveryErrorTypeTheAppLayerPassesOn) {
    const std::vector<WrappedCase> cases = {
        wrapped(CalibrationLayoutDetectionError::missingDisplayNumber("DP-2"), "missingDisplayNumber(DP-2)",
                "El sistema no publicó el identificador de DP-2. Detecta el mapa de nuevo."),
        wrapped(CalibrationLayoutDetectionError::missingStableIdentifier("HDMI-1"), "missingStableIdentifier(HDMI-1)",
                "El sistema no pudo obtener una identidad estable para HDMI-1. Detecta el mapa de nuevo."),
        wrapped(CalibrationLayoutDetectionError::topologyChanged(), "topologyChanged",
                "La disposición de pantallas cambió. Detecta el mapa de nuevo."),
        wrapped(CameraStartError{"Veltrin.CameraAuthorization", 1, "Veltrin no tiene acceso a la cámara"},
                "cameraStart(Veltrin.CameraAuthorization 1)", "Veltrin no tiene acceso a la cámara"),
        // A camera that gave no text has none to show.
        wrapped(CameraStartError{"POSIX", ENODEV, ""}, "cameraStart(POSIX 19)", std::nullopt),
        // Its texts are shown through the application's own wording, not as the error's.
        wrapped(RuntimeConfigurationError::draftChanged, "draftChanged", std::nullopt),
        wrapped(RuntimeConfigurationError::activeConfigurationChanged, "activeConfigurationChanged", std::nullopt),
        wrapped(ManualInputControlError::hostOnly, "hostOnly",
                "Solo el equipo host puede cambiar la autoridad de entrada."),
        wrapped(ManualInputControlError::settlementTimedOut, "settlementTimedOut",
                "No se pudo confirmar a tiempo que la entrada hubiera vuelto a este equipo. Veltrin mantiene el "
                "control cerrado."),
        wrapped(ManualInputControlError::cursorRestorationFailed, "cursorRestorationFailed",
                "La entrada volvió al host, pero no se pudo confirmar la restauración del cursor."),
    };
    for (const auto& [error, givesBackTheSameValue, description, localized] : cases) {
        SCOPED_TRACE(description);
        EXPECT_TRUE(givesBackTheSameValue(error));
        EXPECT_FALSE(error.isCancellation());
        EXPECT_EQ(error.description(), description);
        EXPECT_EQ(error.localizedDescription(), localized);
    }
}

TEST(AppError, PassedOnUnchangedAndCancellation) {
    const AppError original(FileSystemError{EACCES});
    const AppError passedOn = original;  // NOLINT(performance-unnecessary-copy-initialization)
    ASSERT_NE(passedOn.as<FileSystemError>(), nullptr);
    EXPECT_EQ(*passedOn.as<FileSystemError>(), FileSystemError{EACCES});
    EXPECT_EQ(passedOn.description(), original.description());

    const auto cancelled = AppError::cancellation();
    EXPECT_TRUE(cancelled.isCancellation());
    EXPECT_FALSE(cancelled.is<PairingShareError>());
    EXPECT_EQ(cancelled.description(), "cancelled");
    EXPECT_EQ(cancelled.localizedDescription(), std::nullopt);
}

TEST(PairingShareError, TextsNeverNameTheOtherPlatform) {
    for (const auto error : {PairingShareError::invalidPayload, PairingShareError::shareAlreadyInProgress,
                             PairingShareError::exportFailed, PairingShareError::airDropUnavailable,
                             PairingShareError::sharingFailed, PairingShareError::timedOut}) {
        const auto text = localizedDescription(error);
        ASSERT_TRUE(text.has_value()) << description(error);
        EXPECT_EQ(text->find("AirDrop"), std::string::npos);
        EXPECT_EQ(text->find("Mac"), std::string::npos);
    }
}

}  // namespace
}  // namespace veltrin
