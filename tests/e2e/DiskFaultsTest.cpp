// The real agent with a disk that fails under it: the day file's folder full or gone, the
// response file's folder gone. The error is reported, the old day file stays whole, polling goes
// on, and the agent recovers by itself once the disk is sound again.

#include "config/BuildInfo.h"
#include "support/AgentProcess.h"
#include "support/AnswerBuilder.h"
#include "support/Faults.h"
#include "support/SimService.h"
#include "support/TestSupport.h"
#include "text/DatePattern.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

constexpr int kPollIntervalMs = 300;
constexpr auto kAgentTimeout = 60s;
const char* const kSmallTmpfs = "size=64k";

std::string Ficha(const std::string& number)
{
    return AnswerText({{"VEICHASSI", "CH" + number},
                       {"VEIPLACA", "PL" + number},
                       {"PROCPF_CNPJ", number + "999"},
                       {"PRONOME", "ANA"},
                       {"LRCHASSI", "CH" + number}});
}

// A small tmpfs over a folder for the test's lifetime; unmounted (lazily, should the agent still
// hold a file there) at the end.
class SmallTmpfs
{
public:
    explicit SmallTmpfs(fs::path folder) : folder_(std::move(folder))
    {
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, kSmallTmpfs) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~SmallTmpfs()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool mounted() const { return mounted_; }
    std::string error() const { return std::strerror(error_); }

    // Grows a filler file until the file system refuses more.
    void fill()
    {
        std::ofstream out(folder_ / "filler.bin", std::ios::binary | std::ios::app);
        const std::string block(1024, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    // Fills the folder at a moment when no file other than the filler and the ones named in
    // `steady` holds data. The agent writes files there and removes or renames them again (the
    // response file in every cycle, the day file's temporary file on each save): a page such a file
    // held while the folder was filled would come free afterwards, and the agent's next write would
    // fit.
    bool fillAround(const std::set<std::string>& steady, std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            fill();
            // Full before and after the look: a file removed in between would have freed room.
            if (FreeBytes() == 0 && !TransientHoldsData(steady) && FreeBytes() == 0)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void drain() { fs::remove(folder_ / "filler.bin"); }

private:
    unsigned long long FreeBytes() const
    {
        struct statvfs st
        {
        };
        if (::statvfs(folder_.c_str(), &st) != 0)
            return ~0ULL;
        return static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    }
    bool TransientHoldsData(const std::set<std::string>& steady) const
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder_, ec)) {
            const std::string name = entry.path().filename().string();
            std::error_code sizeError;
            const auto size = fs::file_size(entry.path(), sizeError);
            if (name != "filler.bin" && !steady.count(name) && !sizeError && size > 0)
                return true;
        }
        return ec.value() != 0;
    }

    fs::path folder_;
    bool mounted_ = false;
    int error_ = 0;
};

class DiskFaults : public ::testing::Test
{
protected:
    AgentRoot root;
    TempDir fichas;
    std::unique_ptr<SimService> sim;
    fs::path dayFolder;

    void SetUp() override
    {
        SeedCompany(root.database());
        SimService::Options options;
        options.fichasDir = fichas.path();
        sim = std::make_unique<SimService>(options);
        root.writeIni(sim->host(), kPollIntervalMs);
        dayFolder = root.path() / "envio_ag_desp";
    }
    void AddFicha(const std::string& number) { WriteFileBytes(fichas / (number + ".ficha"), Ficha(number)); }
    bool IsConfirmed(const std::string& ficha) const
    {
        const auto list = StateList(sim->state(), "confirmed");
        return std::find(list.begin(), list.end(), ficha) != list.end();
    }
    int Polls() const { return StateCount(sim->state(), "code-200"); }
    fs::path DayFile() const { return dayFolder / DayFileName(Now()); }
    std::string DayText() const
    {
        std::error_code ec;
        return fs::exists(DayFile(), ec) ? ReadFileBytes(DayFile()) : std::string();
    }
    // A few more cycles ran to their end.
    bool CyclesGoOn(AgentProcess& agent, int cycles = 2)
    {
        const int polls = Polls();
        return agent.waitFor([&] { return Polls() >= polls + cycles; }, kAgentTimeout);
    }
};

TEST_F(DiskFaults, DayFileFolderFullKeepsTheOldFileAndPollingGoesOn)
{
    SmallTmpfs tmpfs(dayFolder);
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs.error();
    AddFicha("6001");
    AgentProcess agent(root.path());
    ASSERT_TRUE(agent.waitFor([&] { return DayText().find("Ficha nro.: 6001") != std::string::npos; }, kAgentTimeout))
        << agent.stderrText();
    const std::string before = DayText();

    ASSERT_TRUE(tmpfs.fillAround({DayFile().filename().string()}, kAgentTimeout)) << "the folder could not be filled";
    AddFicha("6002");
    ASSERT_TRUE(agent.waitFor([&] { return IsConfirmed("6002"); }, kAgentTimeout)) << agent.stderrText();
    ASSERT_TRUE(CyclesGoOn(agent)) << agent.stderrText();
    EXPECT_TRUE(agent.running());
    // The old day file is kept whole: the whole-file save at the end of a cycle fails, while a line
    // appended may still fit in the file's last block, and then it is there whole.
    const std::string after = DayText();
    const std::string added = after.starts_with(before) ? after.substr(before.size()) : std::string("(replaced)");
    EXPECT_TRUE(added.empty() ||
                (added.ends_with("Ficha nro.: 6002  PLACA: PL6002\r\n") && added.find("\r\n") == added.size() - 2))
        << after;
    const std::string err = agent.stderrText();
    EXPECT_NE(err.find("Cannot create file \"" + DayFile().string() + "\""), std::string::npos) << err;
    EXPECT_NE(err.find("space"), std::string::npos) << err;
    // No half-written temporary file is left to fill the folder further.
    for (const auto& entry : fs::directory_iterator(dayFolder))
        EXPECT_TRUE(entry.path() == DayFile() || entry.path().filename() == "filler.bin") << entry.path();

    // Room again: the next cycle writes the whole log, the line of the ficha imported meanwhile too.
    tmpfs.drain();
    ASSERT_TRUE(agent.waitFor([&] { return DayText().find("Ficha nro.: 6002") != std::string::npos; }, kAgentTimeout))
        << agent.stderrText();
    EXPECT_EQ(DayText().compare(0, before.size(), before), 0);
    EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
    EXPECT_EQ(root.database().count("LCRENAVAM"), 2);
}

TEST_F(DiskFaults, DayFileFolderReplacedByAFileIsReportedAndPollingGoesOn)
{
    AddFicha("6101");
    AgentProcess agent(root.path());
    ASSERT_TRUE(agent.waitFor([&] { return DayText().find("Ficha nro.: 6101") != std::string::npos; }, kAgentTimeout))
        << agent.stderrText();
    const std::string before = DayText();

    const fs::path aside = root.path() / "envio_ag_desp.aside";
    fs::rename(dayFolder, aside);
    WriteFileBytes(dayFolder, "not a folder");
    AddFicha("6102");
    ASSERT_TRUE(agent.waitFor([&] { return IsConfirmed("6102"); }, kAgentTimeout)) << agent.stderrText();
    ASSERT_TRUE(CyclesGoOn(agent)) << agent.stderrText();
    EXPECT_TRUE(agent.running());
    EXPECT_NE(agent.stderrText().find("Cannot create file \"" + DayFile().string() + "\""), std::string::npos)
        << agent.stderrText();
    EXPECT_EQ(ReadFileBytes(aside / DayFileName(Now())), before);

    fs::remove(dayFolder);
    fs::rename(aside, dayFolder);
    ASSERT_TRUE(agent.waitFor([&] { return DayText().find("Ficha nro.: 6102") != std::string::npos; }, kAgentTimeout))
        << agent.stderrText();
    EXPECT_EQ(DayText().compare(0, before.size(), before), 0);
    EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
}

// The response file cannot be written: the poll answer's error escapes the cycle and is reported,
// the cycle still closes and the timer restarts; once TEMP is back the waiting ficha imports.
enum class TempFault
{
    Missing,
    FileInItsPlace,
    Full,
};

class ResponseFolderFault : public DiskFaults, public ::testing::WithParamInterface<TempFault>
{
};

TEST_P(ResponseFolderFault, IsReportedAndTheNextCycleRecovers)
{
    const TempFault fault = GetParam();
    const fs::path temp = root.path() / "TEMP";
    const fs::path aside = root.path() / "TEMP.aside";
    std::unique_ptr<SmallTmpfs> tmpfs;
    if (fault == TempFault::Full) {
        tmpfs = std::make_unique<SmallTmpfs>(temp);
        if (!tmpfs->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs->error();
    }
    AgentProcess agent(root.path());
    ASSERT_TRUE(agent.waitFor([&] { return Polls() >= 1; }, kAgentTimeout)) << agent.stderrText();

    switch (fault) {
    case TempFault::Missing:
        fs::rename(temp, aside);
        break;
    case TempFault::FileInItsPlace:
        fs::rename(temp, aside);
        WriteFileBytes(temp, "not a folder");
        break;
    case TempFault::Full:
        ASSERT_TRUE(tmpfs->fillAround({"vantrel.lock", "vantrel.sock"}, kAgentTimeout)) << "TEMP could not be filled";
        break;
    }
    AddFicha("6201");
    ASSERT_TRUE(CyclesGoOn(agent, 3)) << agent.stderrText();
    EXPECT_TRUE(agent.running());
    EXPECT_TRUE(sim->fichas("250").empty()) << "nothing fetched without a response file";
    const std::string err = agent.stderrText();
    EXPECT_GE(Occurrences(err, (temp / "vantrel.tmp").string()), 2) << "reported in every cycle: " << err;
    // The error report says it in the operator's language: the file cannot be made where TEMP is
    // missing or a file, and a full TEMP may refuse the file or its bytes.
    const auto reported = [&](const char* action) {
        return err.find(std::string(kApplicationTitle) + ": Não foi possível " + action + " o arquivo de resposta " +
                        (temp / "vantrel.tmp").string() + ": ") != std::string::npos;
    };
    EXPECT_TRUE(reported("criar") || (fault == TempFault::Full && reported("gravar"))) << err;

    switch (fault) {
    case TempFault::Missing:
        fs::rename(aside, temp);
        break;
    case TempFault::FileInItsPlace:
        fs::remove(temp);
        fs::rename(aside, temp);
        break;
    case TempFault::Full:
        tmpfs->drain();
        break;
    }
    ASSERT_TRUE(agent.waitFor([&] { return IsConfirmed("6201"); }, kAgentTimeout)) << agent.stderrText();
    ASSERT_TRUE(CyclesGoOn(agent, 1));
    EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
    EXPECT_EQ(root.database().count("LCRENAVAM"), 1);
    EXPECT_NE(DayText().find("Ficha nro.: 6201"), std::string::npos);
    EXPECT_FALSE(fs::exists(temp / "vantrel.tmp"));
}

INSTANTIATE_TEST_SUITE_P(DiskFaults, ResponseFolderFault,
                         ::testing::Values(TempFault::Missing, TempFault::FileInItsPlace, TempFault::Full),
                         [](const auto& info) {
                             switch (info.param) {
                             case TempFault::Missing:
                                 return "Missing";
                             case TempFault::FileInItsPlace:
                                 return "FileInItsPlace";
                             case TempFault::Full:
                                 return "Full";
                             }
                             return "";
                         });

} // namespace
