// The simulated service stands in for the real one in every cycle and end-to-end test, so what it
// answers is checked here through the agent's own transport and lookup.

#include "support/SimService.h"

#include "service/AnswerText.h"
#include "service/TransactionProtocol.h"
#include "support/AnswerBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <optional>

namespace vantrel
{
namespace
{

const std::string kSsp = "00123";
const std::string kCpf = "12.345.678/0001-99";

// The defaults are the pair the simulated service accepts; a test passes another SSP or CPF_CNPJ
// to provoke a refusal.
RequestFields Poll(const std::string& ssp = kSsp, const std::string& cpf = kCpf)
{
    return {"CODIGO_TR=200", "SSP=" + ssp, "CPF_CNPJ=" + cpf};
}

RequestFields Fetch(const std::string& ficha)
{
    return {"CODIGO_TR=250", "SSP=" + kSsp, "CPF_CNPJ=" + kCpf, "LRFICHA=" + ficha};
}

RequestFields Confirm(const std::string& ficha)
{
    return {"CODIGO_TR=300", "SSP=" + kSsp, "CPF_CNPJ=" + kCpf, "LRFICHA=" + ficha};
}

// Reads the count first, then LRFICHA1 up to LRFICHA<count>, as the item numbers start at 1.
// std::stoi throws on an empty or non-numeric count, so this suits poll answers that carry a
// number in QUANTIDADE_PROC.
std::vector<std::string> Offered(const std::string& pollAnswer)
{
    std::vector<std::string> fichas;
    const int count = std::stoi(LookupKey(Key("QUANTIDADE_PROC"), pollAnswer));
    for (int n = 1; n <= count; ++n) {
        fichas.push_back(LookupKey(IndexedKey("LRFICHA", n), pollAnswer));
    }
    return fichas;
}

class SimServiceTest : public ::testing::Test
{
protected:
    // Points the service at the fixture's folder, whatever fichasDir the caller gave, and builds a
    // transport for its endpoint. A second call destroys the earlier service and transport first,
    // so the test goes on with a new endpoint and no cookies. post() needs a start() before it,
    // since both optionals begin empty.
    test::SimService& start(test::SimService::Options options = {})
    {
        options.fichasDir = fichas_.path();
        sim_.emplace(std::move(options));
        transport_.emplace(sim_->endpoint());
        return *sim_;
    }
    // The file name without its extension is the number the service offers: "1001.ficha" becomes
    // 1001.
    void addFicha(const std::string& number, const std::string& bytes)
    {
        test::WriteFileBytes(fichas_ / (number + ".ficha"), bytes);
    }
    std::string post(const RequestFields& fields) { return transport_->PostTransaction(fields); }

    // The folders are declared before the service and the transport, so they are destroyed after
    // them and outlive a running service.
    test::TempDir fichas_;
    test::TempDir work_;
    std::optional<test::SimService> sim_;
    std::optional<HttpTransport> transport_;
};

TEST_F(SimServiceTest, PollOffersUnconfirmedFichasInFileNameOrder)
{
    // Written as 2002, 1001, 3003, so a list in order of creation would fail the check below.
    addFicha("2002", test::AnswerText({{"VEIPLACA", "BBB2222"}}));
    addFicha("1001", test::AnswerText({{"VEIPLACA", "AAA1111"}}));
    addFicha("3003", test::AnswerText({{"VEIPLACA", "CCC3333"}}));
    start();

    const std::string poll = post(Poll());
    EXPECT_TRUE(poll.starts_with(test::AnswerText({{"CODIGO_TR", "200"}}))) << "the exchange keys come first";
    EXPECT_EQ(LookupKey(Key("SSP"), poll), kSsp);
    EXPECT_EQ(LookupKey(Key("CPF_CNPJ"), poll), kCpf);
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), poll), "000");
    EXPECT_EQ(Offered(poll), (std::vector<std::string>{"1001", "2002", "3003"}));

    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), post(Confirm("2002"))), "000");
    EXPECT_EQ(Offered(post(Poll())), (std::vector<std::string>{"1001", "3003"}));
    // The line break in the needle makes 2002 the end of its line, so no further number can follow
    // it.
    EXPECT_NE(sim_->state().find("confirmed: 2002\n"), std::string::npos);
}

TEST_F(SimServiceTest, ConfirmedFichasCanBeOfferedAgain)
{
    addFicha("1001", test::AnswerText({{"VEIPLACA", "AAA1111"}}));
    start({.reofferConfirmed = true});
    post(Confirm("1001"));
    // Without the option a confirmed ficha leaves the list, as the test above shows for 2002; here
    // 1001 has to come back.
    EXPECT_EQ(Offered(post(Poll())), std::vector<std::string>{"1001"});
}

TEST_F(SimServiceTest, FetchAnswersTheExchangeKeysThenTheFileUnchanged)
{
    // Windows-1252 letters, one CRLF, one bare line feed and no final line break: a service that
    // converted the text or tidied its line ends would fail the comparison of the whole answer.
    const std::string record =
        test::SpelledAnswer("¿PRONOME¿=JO\xC3O DA CONCEI\xC7\xC3O\r\n¿VEIPLACA¿=ABC1D23\n¿LROBS¿=x");
    addFicha("1001", record);
    start();

    const std::string answer = post(Fetch("1001"));
    const std::string exchange = test::AnswerText({{"CODIGO_TR", "250"},
                                                   {"SSP", "00123"},
                                                   {"CPF_CNPJ", "12.345.678/0001-99"},
                                                   {"CODIGO_RETORNO", "000"},
                                                   {"LRFICHA", "1001"}});
    EXPECT_EQ(answer, exchange + record);
}

TEST_F(SimServiceTest, AFichaFileMayCarryItsOwnResultAndNumber)
{
    // LookupKey returns the first occurrence of a key, so 001 and 777 can be read only if the
    // service does not put its own result and number before the file's.
    addFicha("1001", test::AnswerText({{"CODIGO_RETORNO", "001"}, {"LRFICHA", "777"}}));
    start();
    const std::string answer = post(Fetch("1001"));
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), answer), "001");
    EXPECT_EQ(LookupKey(Key("LRFICHA"), answer), "777");
}

TEST_F(SimServiceTest, UnknownFichaAndUnknownCompanyAreRefused)
{
    addFicha("1001", test::AnswerText({{"VEIPLACA", "AAA1111"}}));
    start();
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), post(Fetch("9999"))), "002");
    // A number that carries a path gets the same result as an unknown one.
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), post(Fetch("../1001"))), "002");

    const std::string poll = post(Poll("123"));
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), poll), "001");
    EXPECT_FALSE(LookupKey(Key("DESCRICAO_RETORNO"), poll).empty());
    EXPECT_EQ(LookupKey(Key("SSP"), poll), "123") << "the echo is what was received";
    EXPECT_EQ(LookupKey(IndexedKey("LRFICHA", 1), poll), "");
    // The same digits without punctuation count as another company, so the service compares the
    // text as it was sent.
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), post(Poll(kSsp, "12345678000199"))), "001");
}

TEST_F(SimServiceTest, ConfirmationsSurviveARestart)
{
    addFicha("1001", test::AnswerText({{"VEIPLACA", "AAA1111"}}));
    addFicha("1002", test::AnswerText({{"VEIPLACA", "BBB2222"}}));
    const std::filesystem::path stateFile = work_ / "confirmed.txt";
    start({.stateFile = stateFile});
    post(Confirm("1002"));
    // The first service is stopped before a second one starts on the same state file. The new one
    // has no confirmation of its own, so 1002 can be absent from its offer only through that file.
    sim_->stop();

    start({.stateFile = stateFile});
    EXPECT_EQ(Offered(post(Poll())), std::vector<std::string>{"1001"});
}

TEST_F(SimServiceTest, SamplesAreCompleteFichas)
{
    // No ficha file is written here: the service makes up the four samples itself.
    start({.samples = 4});
    const std::string poll = post(Poll());
    // Fatal on purpose, as the loop below would check nothing if the list were empty.
    ASSERT_EQ(Offered(poll), (std::vector<std::string>{"1001", "1002", "1003", "1004"}));

    // Collected over all samples and checked after the loop, since a single sample need not show
    // each trait; a ficha with guides cannot also be one without.
    bool accented = false;
    bool withGuides = false;
    bool withoutGuides = false;
    for (const std::string& ficha : Offered(poll)) {
        const std::string answer = post(Fetch(ficha));
        EXPECT_EQ(LookupKey(Key("LRFICHA"), answer), ficha);
        EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), answer), "000");
        for (const char* key :
             {"VEIPLACA", "VEICHASSI", "PRONOME", "PROCPF_CNPJ", "DOCUMENTO_SSP", "LRUSOFORMULARIO"}) {
            EXPECT_FALSE(LookupKey(Key(key), answer).empty()) << key << " of " << ficha;
        }
        const int values = std::stoi(LookupKey(Key("QTDE_VALOR"), answer));
        const int guides = std::stoi(LookupKey(Key("QTDE_TAXA"), answer));
        EXPECT_GT(values, 0);
        // Looks up the last item the count promises: a QTDE_VALOR of 3 needs an
        // LVCOD_PLANO_CONTAS3. A count larger than the list would find nothing there.
        EXPECT_FALSE(LookupKey(IndexedKey("LVCOD_PLANO_CONTAS", values), answer).empty());
        if (guides > 0) {
            EXPECT_FALSE(LookupKey(IndexedKey("LBLOTE_DATA", guides), answer).empty());
        }
        withGuides |= guides > 0;
        withoutGuides |= guides == 0;
        // The bytes are upper-case accented letters in Windows-1252, so one hit shows that a
        // sample name needs more than ASCII.
        accented |= LookupKey(Key("PRONOME"), answer).find_first_of("\xC3\xC7\xC9\xD3\xDA\xD4") != std::string::npos;
        EXPECT_EQ(post(Fetch(ficha)), answer) << "a sample is the same every time";
    }
    EXPECT_TRUE(accented);
    EXPECT_TRUE(withGuides);
    EXPECT_TRUE(withoutGuides);
}

TEST_F(SimServiceTest, InjectedFaultsChangeOneThingEach)
{
    addFicha("1001",
             test::AnswerText({{"VEIPLACA", "AAA1111"}, {"VEICHASSI", "9BW1"}, {"PRONOME", "ANA"}, {"PROCEP", "1"}}));
    // Each control() call queues a fault that a later matching request uses up, so the call has to
    // come before the post it is meant for. Faults are used once unless a count is given.
    auto& sim = start();

    sim.control("fault=wrong-echo:ssp");
    std::string poll = post(Poll());
    EXPECT_EQ(LookupKey(Key("SSP"), poll), "123");
    EXPECT_EQ(Offered(poll), std::vector<std::string>{"1001"});

    // The argument may follow the fault's name after a colon, as above, or come as a field of its
    // own, as here.
    sim.control("fault=wrong-echo&arg=cpf");
    EXPECT_EQ(LookupKey(Key("CPF_CNPJ"), post(Poll())), "12345678000199");
    sim.control("fault=wrong-echo:tr");
    EXPECT_EQ(LookupKey(Key("CODIGO_TR"), post(Poll())), "999");

    sim.control("fault=count:abc");
    EXPECT_EQ(LookupKey(Key("QUANTIDADE_PROC"), post(Poll())), "abc");

    // A fault for fetches waits for a fetch and then applies as many times as asked.
    sim.control("fault=result:001&code=250&count=2");
    // The poll is not a 250 and leaves the fault in place. The next two fetches use up its count
    // of 2, so the third gets the normal 000 again.
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), post(Poll())), "000");
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), post(Fetch("1001"))), "001");
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), post(Fetch("1001"))), "001");
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), post(Fetch("1001"))), "000");

    sim.control("fault=drop-keys");
    const std::string dropped = post(Fetch("1001"));
    // Of the record's four keys the second and the fourth are gone, while the first and the third
    // stay. The exchange keys are not touched, as the result still reads 000.
    EXPECT_EQ(LookupKey(Key("VEIPLACA"), dropped), "AAA1111");
    EXPECT_EQ(LookupKey(Key("VEICHASSI"), dropped), "");
    EXPECT_EQ(LookupKey(Key("PRONOME"), dropped), "ANA");
    EXPECT_EQ(LookupKey(Key("PROCEP"), dropped), "");
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), dropped), "000");

    // A confirmation whose answer broke was not taken.
    sim.control("fault=status:500");
    EXPECT_THROW(post(Confirm("1001")), TransportError);
    EXPECT_EQ(Offered(post(Poll())), std::vector<std::string>{"1001"});

    sim.control("fault=status:500&count=5");
    // Drops all five queued faults at once; had one been left, the poll below would meet the
    // status 500 and throw.
    sim.control("clear=1");
    EXPECT_NO_THROW(post(Poll()));
    EXPECT_NE(sim.state().find("faults-queued: 0\n"), std::string::npos);
}

TEST_F(SimServiceTest, BadControlRequestsAreRefused)
{
    auto& sim = start();
    EXPECT_EQ(sim.control("fault=nonsense"), "unknown fault 'nonsense'\n");
    EXPECT_NE(sim.control("fault=status:abc").find("status needs"), std::string::npos);
    EXPECT_NE(sim.control("fault=reset&count=0").find("count must"), std::string::npos);
    EXPECT_NE(sim.control("fault=reset&code=999").find("code must"), std::string::npos);
    // A refused request must queue nothing, not even the part of it that was valid, such as the
    // reset fault with a bad count.
    EXPECT_NE(sim.state().find("faults-queued: 0\n"), std::string::npos);
}

TEST_F(SimServiceTest, LogHoldsEachRequestsBytes)
{
    auto& sim = start();
    post(Poll());
    post(Poll());
    const std::string log = sim.log();
    EXPECT_NE(log.find("POST /transacao.php HTTP/1.0\r\n"), std::string::npos);
    // The body ends with its last "&"; the line break after it belongs to the log's own frame. The
    // first request carries no cookie and the second does, because both go through one transport
    // that keeps what the first answer set.
    EXPECT_NE(log.find("\r\n\r\nCODIGO_TR=200&SSP=00123&CPF_CNPJ=12%2E345%2E678%2F0001%2D99&\r\n----- end of request 1 "
                       "(cookie SIMSESSION: absent) -----"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("----- end of request 2 (cookie SIMSESSION: carried) -----"), std::string::npos) << log;
    EXPECT_EQ(sim.codes(), (std::vector<std::string>{"200", "200"}));
}

} // namespace
} // namespace vantrel
