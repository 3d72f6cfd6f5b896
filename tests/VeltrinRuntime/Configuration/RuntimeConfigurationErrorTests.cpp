#include <gtest/gtest.h>

#include "VeltrinRuntime/Configuration/ConfigurationError.hpp"

namespace veltrin {
namespace {

TEST(RuntimeConfigurationError, DescriptionIsTheCaseNameAndTheUserSeesTheFixedText) {
    struct Case {
        RuntimeConfigurationError error;
        std::string_view name;
        std::string_view text;
    };
    const Case cases[] = {
        {RuntimeConfigurationError::invalidDraft, "invalidDraft",
         "La configuración está incompleta. Revisa los pasos anteriores."},
        {RuntimeConfigurationError::draftChanged, "draftChanged",
         "La configuración cambió mientras se realizaba la acción. Revisa este paso y vuelve a intentarlo."},
        {RuntimeConfigurationError::activeConfigurationChanged, "activeConfigurationChanged",
         "La configuración activa cambió mientras se realizaba la acción. Revisa el estado actual y vuelve a intentarlo."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(ConfigurationError{c.error}), c.name);
        EXPECT_EQ(userFacingErrorDescription(c.error), c.text);
    }
    EXPECT_EQ(describe(ConfigurationError{CommitError::reuseActiveMismatch}), "reuseActiveMismatch");
    EXPECT_EQ(describe(ConfigurationError{CommitError::credentialMissing}), "credentialMissing");
}

}  // namespace
}  // namespace veltrin
