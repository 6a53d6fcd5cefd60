/*
 * Checks the GUI's text conversions, message boxes and file dialogs with no operator present.
 * Bytes go through FromWindows1252 and MessageText; boxes are either built with Build and
 * inspected, or sent through Information, Confirm and ErrorReport and then read back from standard
 * error, lastShown and shownCount. The queued answers and the record of shown boxes are static
 * state of MessageBox, shared by the tests of the process. That is why the fixture clears leftover
 * answers and the count is compared with a value taken beforehand.
 */
#include "gui/MessageBox.h"

#include "GuiEnvironment.h"

#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace vantrel
{
namespace
{

class MessageBoxTest : public ::testing::Test
{
protected:
    // An answer left in the queue by a test that stopped early would otherwise be taken by the
    // first box of a later test.
    void TearDown() override { MessageBox::clearNextAnswers(); }
};

TEST(TextConversion, Windows1252BytesForDisplay)
{
    struct Case
    {
        // A std::string and not a C string, so that a case can hold a NUL byte; that case gives
        // its length, 3, because the constructor without a length stops at the NUL.
        std::string bytes;
        QString shown;
    };
    // Bytes 0x80 to 0x9F tell Windows-1252 from Latin-1: 0x80 is the euro sign in the first and a
    // control character in the second. The literal with \x81 is split because a hex escape takes
    // all hex digits that follow, so "\x81b" would be read as the single number 0x81B.
    const Case cases[] = {
        {"ABC 123", QStringLiteral("ABC 123")},
        {"Jo\xE3o Concei\xE7\xE3o", QStringLiteral("João Conceição")},
        {"\x80 10,00", QString(QChar(0x20AC)) + QStringLiteral(" 10,00")},
        {"\x93quoted\x94", QString(QChar(0x201C)) + QStringLiteral("quoted") + QChar(0x201D)},
        // Bytes the code page leaves undefined keep their value instead of spoiling the text.
        {"a\x81"
         "b\x9D"
         "c",
         QStringLiteral("a") + QChar(0x81) + QStringLiteral("b") + QChar(0x9D) + QStringLiteral("c")},
        {"\xBF"
         "KEY\xBF=1",
         QStringLiteral("¿KEY¿=1")},
        {std::string("a\0b", 3), QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
        {"", QString()},
    };
    for (const Case& c : cases) {
        // A null and an empty QString compare equal, so the last case does not tell which of the
        // two comes back.
        EXPECT_EQ(FromWindows1252(c.bytes), c.shown) << c.bytes;
    }
}

TEST(TextConversion, MessageTextPrefersUtf8)
{
    // In UTF-8 ã is the two bytes C3 A3, which Windows-1252 would show as two characters, so UTF-8
    // has to be tried first. In the second text E1 opens a three-byte sequence, but the l after it
    // is no continuation byte: the text is invalid as UTF-8 and falls back.
    EXPECT_EQ(MessageText("Arquivo não encontrado"), QStringLiteral("Arquivo não encontrado"));
    // A value of the service inside a message: not UTF-8, read as Windows-1252.
    EXPECT_EQ(MessageText("Valor inv\xE1lido"), QStringLiteral("Valor inválido"));
}

TEST(ErrorReportText, FullStopAddedAfterCharactersAboveTheFullStop)
{
    // The cases follow the code of the last character against that of the full stop, 0x2E. The
    // slash (0x2F), digits and letters lie above it and get a full stop; the closing bracket
    // (0x29), exclamation mark (0x21), hyphen (0x2D) and comma (0x2C) lie below it and get none.
    // An empty message stays empty.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Disco cheio"), QStringLiteral("Disco cheio.")},
        {QStringLiteral("Já termina."), QStringLiteral("Já termina.")},
        {QStringLiteral("arquivo 7"), QStringLiteral("arquivo 7.")},
        {QStringLiteral("erro 0/"), QStringLiteral("erro 0/.")},
        {QStringLiteral("(erro)"), QStringLiteral("(erro)")},
        {QStringLiteral("erro!"), QStringLiteral("erro!")},
        {QStringLiteral("erro -"), QStringLiteral("erro -")},
        {QStringLiteral("erro,"), QStringLiteral("erro,")},
        {QStringLiteral("não há ç"), QStringLiteral("não há ç.")},
        {QString(), QString()},
    };
    for (const auto& [message, shown] : cases) {
        EXPECT_EQ(MessageBox::WithFullStop(message), shown) << message.toStdString();
    }
}

TEST_F(MessageBoxTest, BoxesAsTheOperatorSeesThem)
{
    {
        // Build hands the box to its caller, so its buttons, icon and text can be read here
        // without anyone answering it.
        auto box = MessageBox::Build(MessageBox::Kind::Confirmation, QStringLiteral("Confirmação"),
                                     QStringLiteral("Deseja realmente Fechar o Vantrel?"));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirmação"));
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        const QList<QAbstractButton*> buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 2);
        // The texts are collected and searched with contains, so the order in which Qt lists the
        // buttons does not matter.
        QStringList texts;
        for (QAbstractButton* b : buttons) {
            texts << b->text();
        }
        EXPECT_TRUE(texts.contains(QStringLiteral("&Sim")));
        EXPECT_TRUE(texts.contains(QStringLiteral("&Não")));
        // Enter answers Sim, Escape or closing the box answers Não. The ampersand marks the letter
        // that works as the button's shortcut.
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("&Sim"));
        EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("&Não"));
    }
    {
        auto box = MessageBox::Build(MessageBox::Kind::Information, QStringLiteral("Informação"),
                                     QStringLiteral("linha um\rlinha dois"));
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        // ASSERT leaves the test here if the list is empty, before front() is called on it.
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons().front()->text(), QStringLiteral("OK"));
        // A carriage return alone breaks the line, as on the workstation.
        EXPECT_EQ(box->text(), QStringLiteral("linha um\nlinha dois"));
    }
    {
        auto box =
            MessageBox::Build(MessageBox::Kind::Error, QString::fromUtf8(kApplicationTitle), QStringLiteral("x"));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Vantrel v1.8.2"));
        ASSERT_EQ(box->buttons().size(), 1);
        EXPECT_EQ(box->buttons().front()->text(), QStringLiteral("OK"));
    }
}

TEST_F(MessageBoxTest, WithoutOperatorBoxesEchoAndReturnTheDefault)
{
    // If this did not hold, the calls below could open real boxes and wait for an answer that
    // nobody gives.
    ASSERT_TRUE(IsHeadless());
    ::testing::internal::CaptureStderr();
    MessageBox::Information(QStringLiteral("Empresa não cadastrada.\rEste programa irá fechar."));
    // No answer is queued, so Confirm returns No, even though the box that Build makes has Sim as
    // its default button.
    const MessageBox::Answer answer = MessageBox::Confirm(QStringLiteral("Deseja realmente Fechar o Vantrel?"));
    MessageBox::ErrorReport(QStringLiteral("Disco cheio"));
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, MessageBox::Answer::No);
    // An echoed box is its caption, a colon, a blank, the text and a newline. The text is the one
    // a box would show: \r has become \n, and the error report has gained its full stop.
    EXPECT_NE(echoed.find("Informação: Empresa não cadastrada.\nEste programa irá fechar.\n"), std::string::npos)
        << echoed;
    EXPECT_NE(echoed.find("Confirmação: Deseja realmente Fechar o Vantrel?\n"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("Vantrel v1.8.2: Disco cheio.\n"), std::string::npos) << echoed;
    // Echoed boxes are recorded as well; the last of the three calls was the error report.
    EXPECT_EQ(MessageBox::lastShown().caption, QStringLiteral("Vantrel v1.8.2"));
    EXPECT_EQ(MessageBox::lastShown().kind, MessageBox::Kind::Error);
}

TEST_F(MessageBoxTest, QueuedAnswersInOrder)
{
    ::testing::internal::CaptureStderr();
    // Each call adds to the queue and each Confirm takes the oldest entry, so a second
    // setNextAnswer does not replace the first.
    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    MessageBox::setNextAnswer(MessageBox::Answer::No);
    EXPECT_EQ(MessageBox::Confirm(QStringLiteral("a")), MessageBox::Answer::Yes);
    EXPECT_EQ(MessageBox::Confirm(QStringLiteral("b")), MessageBox::Answer::No);
    EXPECT_EQ(MessageBox::Confirm(QStringLiteral("c")), MessageBox::Answer::No); // the default again
    ::testing::internal::GetCapturedStderr();
}

TEST_F(MessageBoxTest, ErrorReportWhileOneIsOpenGoesToStandardErrorOnly)
{
    ::testing::internal::CaptureStderr();
    const int before = MessageBox::shownCount();
    // A queued answer may be a function. It runs while the first report counts as open, which
    // makes the ErrorReport inside it a nested call without needing a timer.
    MessageBox::setNextAnswer([](const MessageBox::Record&) {
        // A timer's error while the first report waits for the operator.
        MessageBox::ErrorReport(QStringLiteral("segundo erro"));
        return MessageBox::Answer::Ok;
    });
    MessageBox::ErrorReport(QStringLiteral("primeiro erro"));
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    // Only the outer report is counted and recorded: before + 1 and not before + 2, with its own
    // text as the last one shown. The nested text is found in the echo alone.
    EXPECT_EQ(MessageBox::shownCount(), before + 1);
    EXPECT_EQ(MessageBox::lastShown().text, QStringLiteral("primeiro erro."));
    EXPECT_NE(echoed.find("segundo erro."), std::string::npos);

    // Once it is closed, the next report is a box again.
    ::testing::internal::CaptureStderr();
    // If the first report still counted as open, this one would go to standard error only and the
    // count would stay at before + 1.
    MessageBox::ErrorReport(QStringLiteral("terceiro erro"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(MessageBox::shownCount(), before + 2);
}

TEST(FileDialogsTest, QueuedNamesThenCancelledWithoutOperator)
{
    // One call uses up the queued name. The second call finds none and, with nobody to ask,
    // returns an empty name, as for a cancelled dialog.
    FileDialogs::setNextSaveFileName(QStringLiteral("/tmp/a.TXT"));
    FileDialogs::SaveOptions options;
    options.title = QStringLiteral("t");
    EXPECT_EQ(FileDialogs::getSaveFileName(nullptr, options), QStringLiteral("/tmp/a.TXT"));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(FileDialogs::getSaveFileName(nullptr, options).isEmpty());
    ::testing::internal::GetCapturedStderr();
}

} // namespace
} // namespace vantrel
