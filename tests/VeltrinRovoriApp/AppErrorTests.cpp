#include "VeltrinRovoriApp/AppError.hpp"

#include <gtest/gtest.h>

#include "VeltrinRovoriApp/FileSystemError.hpp"
#include "VeltrinRovoriApp/PairingDocumentHandler.hpp"
#include "VeltrinRovoriApp/PairingShareError.hpp"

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
