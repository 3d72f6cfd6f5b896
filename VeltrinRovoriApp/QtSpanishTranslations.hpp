#pragma once

namespace veltrin {

// Qt's own texts (dialog buttons, file dialogs, text-field menus) in Spanish, like the rest of
// the application, whatever the session's language: Qt's "qtbase_es" catalogue, installed on
// the running application. False when the catalogue is not there (Qt's English stays).
// Main thread, after the application is made.
bool installQtSpanishTranslations();

}  // namespace veltrin
