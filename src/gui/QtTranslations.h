#pragma once

// Qt's own dialogs (the save and print dialogs, the standard buttons, the text controls' context
// menus) speak the operator's language only with Qt's own translations loaded: Brazilian
// Portuguese, from the catalogues the system's Qt installs (Debian's qt6-translations-l10n).

#include <QString>

class QCoreApplication;
class QTranslator;

namespace vantrel
{

// The catalogue of Qt's widgets and dialogs, in Qt's translations folder.
inline constexpr const char* kQtCatalogue = "qtbase_pt_BR";

// Installs the catalogue from folder (Qt's own translations folder when empty) on app; the
// translator is a child of app. When the catalogue is missing or unreadable, says so on standard
// error and returns null: the dialogs then stay in English and the agent goes on.
QTranslator* LoadQtTranslations(QCoreApplication& app, const QString& folder = {});

} // namespace vantrel
