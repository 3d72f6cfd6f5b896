#include "VeltrinRovoriApp/QtSpanishTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace veltrin {

bool installQtSpanishTranslations() {
    auto* application = QCoreApplication::instance();
    if (!application) return false;
    auto* translator = new QTranslator(application);
    if (!translator->load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace veltrin
