#include "VeltrinRovoriApp/QtSpanishTranslations.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Support/ViewApplication.hpp"

namespace veltrin {
namespace {

// The file dialogs' and dialog buttons' texts come from Qt, which speaks English unless told.
TEST(QtSpanishTranslations, QtsOwnTextsReadInSpanish) {
    test_support::viewApplication();
    ASSERT_TRUE(installQtSpanishTranslations());
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancelar");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Save"), "Guardar");
}

}  // namespace
}  // namespace veltrin
