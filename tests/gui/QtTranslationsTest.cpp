/*
 * Checks that LoadQtTranslations puts Qt's own texts into Brazilian Portuguese, and that a missing
 * or unreadable catalogue leaves them in English. Translators act on the one application object
 * that the tests of the process share, so the first test deletes its translator and the second
 * checks that none stayed behind.
 */
#include "gui/QtTranslations.h"

#include "GuiEnvironment.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>
#include <gtest/gtest.h>

namespace vantrel
{
namespace
{

// Texts of Qt's dialogs and standard buttons, as Qt asks its catalogues for them.
QString SaveButton()
{
    // The first argument is the context the text is filed under. Without an entry in an installed
    // catalogue, translate returns the source text itself, which is how the tests recognise
    // English.
    return QCoreApplication::translate("QPlatformTheme", "Save");
}

QString LookIn()
{
    return QCoreApplication::translate("QFileDialog", "Look in:");
}

TEST(QtTranslations, QtsOwnCatalogueTurnsTheDialogsPortuguese)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(folder + QStringLiteral("/qtbase_pt_BR.qm"))) {
        GTEST_SKIP() << "qt6-translations-l10n is not installed (scripts/setup-deps installs it)";
    }
    QTranslator* translator = LoadQtTranslations(*QCoreApplication::instance());
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(translator->parent(), QCoreApplication::instance());
    EXPECT_EQ(SaveButton(), QStringLiteral("Salvar"));
    EXPECT_EQ(LookIn(), QStringLiteral("Procurar em:"));
    // The destructor of a QTranslator also removes it from the application, so no separate
    // removeTranslator is needed.
    delete translator; // the other tests of this process see Qt's English
    EXPECT_EQ(SaveButton(), QStringLiteral("Save"));
}

TEST(QtTranslations, AMissingOrBrokenCatalogueLeavesQtInEnglish)
{
    test::TempDir dir;
    // Only two of the three folders are created; "missing" stays absent for the first case.
    std::filesystem::create_directories(dir / "broken");
    std::filesystem::create_directories(dir / "empty");
    test::WriteFileBytes(dir / "broken" / "qtbase_pt_BR.qm", "not a catalogue");
    const struct
    {
        const char* name;
        std::filesystem::path folder;
    } cases[] = {
        {"no such folder", dir / "missing"},
        {"folder without the catalogue", dir / "empty"},
        {"catalogue that is not one", dir / "broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(LoadQtTranslations(*QCoreApplication::instance(), QString::fromStdString(c.folder.string())),
                  nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("qtbase_pt_BR.qm"), std::string::npos) << said;
        EXPECT_EQ(SaveButton(), QStringLiteral("Save"));
        // A failed load must not leave its translator as a child of the application, where it
        // would stay until the process ends.
        EXPECT_TRUE(QCoreApplication::instance()->findChildren<QTranslator*>().isEmpty());
    }
}

} // namespace
} // namespace vantrel
