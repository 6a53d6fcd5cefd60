// "&Imprimir" through a real print system: a CUPS scheduler of the test's own with queues that
// print into files. The log comes out of the chosen queue with its accents, under the log's title;
// a queue that refuses jobs is reported as a failed print, never taken for a printed log.

#include "GuiEnvironment.h"
#include "gui/MainWindow.h"
#include "gui/MessageBox.h"
#include "import/ActivityLog.h"
#include "support/PrivateCups.h"
#include "support/TestSupport.h"

#include <QPrinter>
#include <chrono>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>

namespace vantrel
{
namespace
{

namespace fs = std::filesystem;
using test::PrivateCups;
using test::RunCommand;

constexpr const char* kChosenQueue = "vantrel-escolhida";
constexpr const char* kOtherQueue = "vantrel-outra";
constexpr const char* kClosedQueue = "vantrel-fechada";

struct Job
{
    int id = 0;
    std::string title;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
};

// The queue's jobs, finished or not, as the scheduler lists them.
std::vector<Job> Jobs(const char* queue)
{
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    std::vector<Job> list;
    for (int i = 0; i < count; ++i) {
        list.push_back({jobs[i].id, jobs[i].title != nullptr ? jobs[i].title : "", jobs[i].state});
    }
    cupsFreeJobs(count, jobs);
    return list;
}

// One field of pdfinfo's report ("Title:    value"), without the padding.
std::string InfoField(const std::string& report, const std::string& name)
{
    const size_t start = report.find(name + ":");
    if (start == std::string::npos) {
        return {};
    }
    const size_t value = report.find_first_not_of(' ', start + name.size() + 1);
    return report.substr(value, report.find('\n', value) - value);
}

class CupsPrint : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        missing_ = PrivateCups::MissingPiece();
        if (!missing_.empty()) {
            return;
        }
        cups_ = std::make_unique<PrivateCups>();
        for (const char* queue : {kChosenQueue, kOtherQueue, kClosedQueue}) {
            cups_->addQueue(queue);
        }
        cups_->rejectJobs(kClosedQueue, "fila fechada para o teste");
        // Qt and this test reach the scheduler through libcups, which takes its server from here.
        qputenv("CUPS_SERVER", QByteArray::fromStdString(cups_->server()));
        cupsSetServer(cups_->server().c_str());
    }

    static void TearDownTestSuite()
    {
        if (cups_ != nullptr) {
            cupsSetServer(nullptr);
            qunsetenv("CUPS_SERVER");
            cups_.reset();
        }
    }

    void SetUp() override
    {
        if (!missing_.empty()) {
            GTEST_SKIP() << missing_ << " is not installed (scripts/setup-deps installs it)";
        }
        window_.setLog(&log_);
        window_.setPrintFile(dir_ / "HIST.TEMP");
        // The log's bytes are Windows-1252, as the day files.
        log_.setText("16/12/2026 10:01:02 Ficha 1001 importada - placa ABC1D23 - Hist\xF3rico\r\n"
                     "16/12/2026 10:01:05 Ficha 1002 com erro: transa\xE7\xE3o n\xE3o conclu\xED"
                     "da, a\xE7\xE3o pendente\r\n");
        ::testing::internal::CaptureStderr();
    }

    void TearDown() override
    {
        echoed_ = ::testing::internal::GetCapturedStderr();
        MessageBox::clearNextAnswers();
        PrintDialogs::clearNextAnswers();
    }

    // "&Imprimir" with queue chosen in the print dialog.
    void PrintOn(const char* queue)
    {
        PrintDialogs::setNextAnswer([queue](QPrinter& printer) {
            printer.setPrinterName(QString::fromUtf8(queue));
            return printer.printerName() == QString::fromUtf8(queue) &&
                   printer.outputFormat() == QPrinter::NativeFormat;
        });
        window_.onPrintClicked();
    }

    // The queue's one job once the scheduler has finished it.
    std::optional<Job> FinishedJob(const char* queue)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<Job> jobs = Jobs(queue);
            if (jobs.size() == 1 && jobs.front().state >= IPP_JSTATE_STOPPED) {
                return jobs.front();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ADD_FAILURE() << "no finished job on " << queue << "; scheduler log:\n" << cups_->errorLog();
        return std::nullopt;
    }

    static inline std::string missing_;
    static inline std::unique_ptr<PrivateCups> cups_;
    test::TempDir dir_;
    ActivityLog log_;
    MainWindow window_;
    std::string echoed_;
};

TEST_F(CupsPrint, TheLogComesOutOfTheChosenQueueUnderItsTitle)
{
    const int reports = MessageBox::shownCount();
    PrintOn(kChosenQueue);
    EXPECT_EQ(MessageBox::shownCount(), reports) << "no error report for a printed log";

    const std::optional<Job> job = FinishedJob(kChosenQueue);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->state, IPP_JSTATE_COMPLETED) << cups_->errorLog();
    EXPECT_EQ(job->title, "Histórico de Transações");
    EXPECT_TRUE(Jobs(kOtherQueue).empty()) << "only the chosen queue prints";

    const fs::path out = cups_->output(kChosenQueue);
    ASSERT_TRUE(fs::exists(out));
    const test::CommandResult text = RunCommand({"pdftotext", "-layout", out.string(), "-"});
    ASSERT_EQ(text.exitCode, 0) << text.output;
    EXPECT_NE(text.output.find("Ficha 1001 importada - placa ABC1D23 - Histórico"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("transação não concluída, ação pendente"), std::string::npos) << text.output;
    const test::CommandResult info = RunCommand({"pdfinfo", out.string()});
    EXPECT_EQ(InfoField(info.output, "Title"), "Histórico de Transações") << info.output;
}

TEST_F(CupsPrint, AQueueThatRefusesJobsIsAFailedPrint)
{
    MessageBox::setNextAnswer(MessageBox::Answer::Ok);
    const int reports = MessageBox::shownCount();
    PrintOn(kClosedQueue);
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();

    ASSERT_EQ(MessageBox::shownCount(), reports + 1) << "the refused job was not reported";
    const MessageBox::Record report = MessageBox::lastShown();
    EXPECT_EQ(report.kind, MessageBox::Kind::Error);
    EXPECT_EQ(report.caption, QString::fromUtf8(kApplicationTitle));
    EXPECT_TRUE(report.text.contains(QString::fromUtf8(kClosedQueue))) << report.text.toStdString();
    // In Portuguese, naming the queue, the reason its administrator gave and the print system's own.
    EXPECT_TRUE(report.text.startsWith(QStringLiteral("O sistema de impressão recusou o trabalho para a impressora")))
        << report.text.toStdString();
    EXPECT_TRUE(report.text.contains(QStringLiteral("fila fechada para o teste"))) << report.text.toStdString();
    EXPECT_TRUE(report.text.contains(QStringLiteral("not accepting jobs"))) << report.text.toStdString();
    EXPECT_NE(echoed.find(report.text.toStdString()), std::string::npos) << "not on standard error: " << echoed;
    EXPECT_TRUE(Jobs(kClosedQueue).empty());
    EXPECT_FALSE(fs::exists(cups_->output(kClosedQueue)));
}

} // namespace
} // namespace vantrel
