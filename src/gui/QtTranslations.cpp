/*
 * Loads one Qt message catalogue and installs it on the application, handing back the translator
 * or, after a line on standard error, null.
 */
#include "gui/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <iostream>

namespace vantrel
{

QTranslator* LoadQtTranslations(QCoreApplication& app, const QString& folder)
{
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto* translator = new QTranslator(&app);
    if (!translator->load(QString::fromUtf8(kQtCatalogue), from) || !QCoreApplication::installTranslator(translator)) {
        // Deleting the translator also takes it off app's child list, so a failed attempt leaves
        // nothing behind.
        delete translator;
        std::cerr << "vantrel: Qt's Portuguese translations (" << kQtCatalogue << ".qm) cannot be loaded from "
                  << from.toStdString() << "; the system dialogs stay in English\n";
        return nullptr;
    }
    return translator;
}

} // namespace vantrel
