/*
 * Checks the form encoding on its own, then drives an HttpTransport over loopback connections
 * against two kinds of server. RawHttpServer serves where the exact request bytes or a hand-made
 * reply matter, and WireRequest::Parse takes its recorded requests apart. SimService serves where
 * a fault has to be queued through control() before the post that meets it. FailureOf turns a
 * failed post into its message for errors that have no HTTP status. Several tests end with one
 * more successful post, which shows that a failure leaves the transport usable.
 */
#include "service/TransactionProtocol.h"

#include "RawHttpServer.h"
#include "service/AnswerText.h"
#include "support/AnswerBuilder.h"
#include "support/SimService.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace vantrel
{
namespace
{

using namespace std::string_literals;

const RequestFields kPoll = {"CODIGO_TR=200", "SSP=00123", "CPF_CNPJ=12.345.678/0001-99"};
// kPoll as it goes over the wire. Values keep just their letters and digits, so "." becomes %2E,
// "/" becomes %2F and "-" becomes %2D. Each field is followed by "&", the last one too. Change
// both constants together.
const std::string kPollBody = "CODIGO_TR=200&SSP=00123&CPF_CNPJ=12%2E345%2E678%2F0001%2D99&";
const std::string kOkReply = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

TEST(EncodeFormTest, Table)
{
    const std::pair<RequestFields, std::string> cases[] = {
        {kPoll, kPollBody},
        {{"A=a b"}, "A=a+b&"},
        {{"A=1+1"}, "A=1%2B1&"},
        {{"A=\xE9\xBF\x80\xFF"}, "A=%E9%BF%80%FF&"},
        {{"A=\xab"}, "A=%AB&"}, // upper-case hexadecimal digits
        {{"LRFICHA="}, "LRFICHA=&"},
        {{"NA.ME X=x.y"}, "NA.ME X=x%2Ey&"}, // the name is never encoded
        {{"A=b=c"}, "A=b%3Dc&"},             // only the first "=" separates
        {{"A=%&"}, "A=%25%26&"},
        {{"A=\0\r\n"s}, "A=%00%0D%0A&"},
        {{"A=azAZ09"}, "A=azAZ09&"},
        {{"A=-_.~*"}, "A=%2D%5F%2E%7E%2A&"},
        {{"FLAG"}, "FLAG&"},
        {{}, ""},
        {{"CODIGO_TR=250", "SSP=00123", "CPF_CNPJ=1", "LRFICHA="}, "CODIGO_TR=250&SSP=00123&CPF_CNPJ=1&LRFICHA=&"},
    };
    for (const auto& [fields, expected] : cases) {
        // front() is undefined on an empty list, so the case without fields gets a text of its
        // own.
        EXPECT_EQ(EncodeForm(fields), expected) << (fields.empty() ? "(no fields)" : fields.front());
    }
}

// The request as it arrived: request line, headers by name, body.
struct WireRequest
{
    std::string requestLine;
    // A list rather than a map, so that a header sent twice still shows as two entries.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Splits the head at its line breaks and takes whatever follows the blank line as the body. It
    // expects a complete head, which RawHttpServer records when the client has sent one.
    static WireRequest Parse(const std::string& raw)
    {
        WireRequest request;
        const std::size_t headEnd = raw.find("\r\n\r\n");
        EXPECT_NE(headEnd, std::string::npos) << raw;
        std::size_t start = 0;
        // The last header's line break starts at headEnd itself, so after that header start is
        // headEnd + 2 and the loop ends without reading the blank line as a header.
        while (start < headEnd) {
            const std::size_t end = raw.find("\r\n", start);
            const std::string line = raw.substr(start, end - start);
            start = end + 2;
            // The first line has no name and value to split; an empty requestLine marks that it is
            // still to come.
            if (request.requestLine.empty()) {
                request.requestLine = line;
                continue;
            }
            const std::size_t colon = line.find(": ");
            request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        request.body = raw.substr(headEnd + 4);
        return request;
    }
    // Of two headers with the same name the map keeps the first, so compare headers.size() as well
    // where duplicates matter.
    std::map<std::string, std::string> headerMap() const { return {headers.begin(), headers.end()}; }
};

TEST(HttpTransportTest, SendsExactlyTheProtocolsRequest)
{
    test::RawHttpServer server({kOkReply});
    HttpTransport transport(server.url());
    EXPECT_EQ(transport.PostTransaction(kPoll), "hello");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const WireRequest request = WireRequest::Parse(requests[0]);
    EXPECT_EQ(request.requestLine, "POST /transacao.php HTTP/1.0");
    const std::map<std::string, std::string> expected = {
        {"Content-Type", "application/x-www-form-urlencoded"},    {"Accept", "text/html, */*"},
        {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"}, {"Content-Length", std::to_string(kPollBody.size())},
        {"Host", "127.0.0.1:" + std::to_string(server.port())},
    };
    // Catches a repeated header, which the map comparison below would hide.
    EXPECT_EQ(request.headers.size(), expected.size()) << requests[0];
    EXPECT_EQ(request.headerMap(), expected) << requests[0];
    EXPECT_EQ(request.body, kPollBody);
}

TEST(HttpTransportTest, ReturnsTheBodysExactBytes)
{
    // The s suffix keeps the bytes after the NUL, where a plain literal would end. The bare CR,
    // the bare LF and the high bytes would show any conversion of text or line breaks.
    const std::string body = test::SpelledAnswer("¿A¿=1\r\n\0¿B¿=\xE9\r\xFF\n"s);
    test::RawHttpServer server(
        {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body});
    HttpTransport transport(server.url());
    EXPECT_EQ(transport.PostTransaction(kPoll), body);
}

TEST(HttpTransportTest, ABodyWithoutLengthEndsWithTheConnection)
{
    // With no Content-Length, the end of the body is the moment the server closes the connection,
    // which it does right after sending.
    test::RawHttpServer server({"HTTP/1.0 200 OK\r\n\r\n" + test::AnswerText({{"A", "1"}})});
    HttpTransport transport(server.url());
    EXPECT_EQ(transport.PostTransaction(kPoll), test::AnswerText({{"A", "1"}}));
}

TEST(HttpTransportTest, KeepsCookiesForItsLifeAndUsesANewConnectionPerRequest)
{
    // The third connection gets kOkReply again, as the last reply serves later ones, so no cookie
    // is set after the first answer.
    test::RawHttpServer server({
        "HTTP/1.0 200 OK\r\nSet-Cookie: SESSAO=abc123; Path=/\r\nContent-Length: 2\r\n\r\nok",
        kOkReply,
    });
    HttpTransport transport(server.url());
    transport.PostTransaction(kPoll);
    transport.PostTransaction(kPoll);
    {
        HttpTransport other(server.url()); // another run: no cookie of the first
        other.PostTransaction(kPoll);
    }
    const auto requests = server.requests(); // one entry per accepted connection
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(WireRequest::Parse(requests[0]).headerMap().count("Cookie"), 0u);
    const auto second = WireRequest::Parse(requests[1]).headerMap();
    ASSERT_EQ(second.count("Cookie"), 1u) << requests[1];
    // The name and value go back without the Path attribute, which is meant for the client alone.
    EXPECT_EQ(second.at("Cookie"), "SESSAO=abc123");
    EXPECT_EQ(WireRequest::Parse(requests[2]).headerMap().count("Cookie"), 0u);
}

// A service (or whoever answers in its place) that sets dozens of new cookies with every answer: the
// store keeps 32 at most, and none longer than 4 KB, instead of growing for the whole run.
TEST(HttpTransportTest, TheCookieStoreIsBounded)
{
    std::vector<std::string> replies;
    for (int answer = 0; answer < 6; ++answer) {
        std::string reply = "HTTP/1.0 200 OK\r\n";
        // The answer's number is part of each name, so the six answers set 240 different cookies
        // and none replaces another. The 40 of the first answer are already more than the store
        // may keep.
        for (int n = 0; n < 40; ++n)
            reply += "Set-Cookie: C" + std::to_string(answer) + "_" + std::to_string(n) + "=v; Path=/\r\n";
        // "BIG0=" and 4090 letters are 4095 bytes, and the path attribute takes the cookie's text
        // past 4096.
        reply += "Set-Cookie: BIG" + std::to_string(answer) + "=" + std::string(4090, 'b') + "; Path=/\r\n";
        replies.push_back(reply + "Content-Length: 2\r\n\r\nok");
    }
    replies.push_back(kOkReply);
    test::RawHttpServer server(replies);
    HttpTransport transport(server.url());
    for (size_t i = 0; i < replies.size(); ++i)
        transport.PostTransaction(kPoll);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), replies.size());
    // Starts at 1 because request 0 left before any cookie was set; request i follows the answers
    // 0 to i - 1.
    for (size_t i = 1; i < requests.size(); ++i) {
        const auto headers = WireRequest::Parse(requests[i]).headerMap();
        ASSERT_EQ(headers.count("Cookie"), 1u) << requests[i];
        const std::string& cookies = headers.at("Cookie");
        // Cookies in one header are separated by semicolons, so 32 of them have 31 separators.
        const auto count = 1 + std::count(cookies.begin(), cookies.end(), ';');
        EXPECT_GE(count, 1);
        EXPECT_LE(count, 32) << "request " << i;
        EXPECT_EQ(cookies.find("BIG"), std::string::npos) << "request " << i;
    }
}

TEST(HttpTransportTest, CookieRoundTripWithTheSimulatedService)
{
    test::SimService sim({});
    HttpTransport transport(sim.endpoint());
    transport.PostTransaction(kPoll);
    transport.PostTransaction(kPoll);
    const std::string state = sim.state();
    // The first post has no cookie yet and the second returns the one it was given, so each
    // counter stands at 1.
    EXPECT_NE(state.find("without-cookie: 1\n"), std::string::npos) << state;
    EXPECT_NE(state.find("with-cookie: 1\n"), std::string::npos) << state;
}

// Every way a request can fail ends in a TransportError that says what happened.
TEST(HttpTransportTest, FailedStatusesAreErrors)
{
    test::SimService sim({});
    HttpTransport transport(sim.endpoint());
    const std::pair<int, std::string> cases[] = {
        {500, "HTTP status 500 Internal Server Error"},
        {404, "HTTP status 404 Not Found"},
        {302, "HTTP status 302 Found"},
        {301, "HTTP status 301 Moved Permanently"},
        {503, "HTTP status 503 Service Unavailable"},
    };
    for (const auto& [status, message] : cases) {
        // One fault per round, used up by the post below, so each case meets its own status.
        sim.control("fault=status&arg=" + std::to_string(status));
        try {
            transport.PostTransaction(kPoll);
            // Reached only when the post did not throw.
            ADD_FAILURE() << "status " << status << " taken for success";
        } catch (const TransportError& error) {
            EXPECT_EQ(std::string(error.what()), message);
            EXPECT_EQ(error.httpStatus(), status);
        }
    }
    // The redirects were not followed: only the posts reached the service.
    EXPECT_EQ(sim.log().find("moved.php"), std::string::npos);
    EXPECT_EQ(sim.codes().size(), std::size(cases));
    // And the transport is fine for the next request.
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), transport.PostTransaction(kPoll)), "000");
}

TEST(HttpTransportTest, OtherSuccessStatusesAreSuccess)
{
    test::RawHttpServer server({"HTTP/1.0 203 Non-Authoritative Information\r\nContent-Length: 2\r\n\r\nok"});
    HttpTransport transport(server.url());
    EXPECT_EQ(transport.PostTransaction(kPoll), "ok");
}

// Makes one post that has to fail and returns the error's message. The status must be 0, which
// marks a failure that is not an HTTP error status. If the post succeeds, the test is marked as
// failed and the empty return value makes the caller's search for a text fail too.
std::string FailureOf(Transport& transport)
{
    try {
        transport.PostTransaction(kPoll);
    } catch (const TransportError& error) {
        EXPECT_EQ(error.httpStatus(), 0);
        return error.what();
    }
    ADD_FAILURE() << "the request did not fail";
    return {};
}

TEST(HttpTransportTest, RefusedConnectionIsAnError)
{
    int port = 0;
    {
        // The server's destructor closes its listener at the end of this block, so the port is
        // known but nobody accepts on it.
        test::RawHttpServer closed({kOkReply}); // a port that was free a moment ago
        port = closed.port();
    }
    HttpTransport transport("http://127.0.0.1:" + std::to_string(port) + "/transacao.php");
    const std::string message = FailureOf(transport);
    EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
    EXPECT_NE(message.find(std::to_string(port)), std::string::npos) << message;
}

TEST(HttpTransportTest, UnresolvableHostIsAnError)
{
    // The top-level domain "invalid" is reserved and never resolves, so the test does not depend
    // on the network it runs in.
    HttpTransport transport("http://no-such-host.invalid/transacao.php");
    const std::string message = FailureOf(transport);
    EXPECT_NE(message.find("no-such-host.invalid"), std::string::npos) << message;
}

TEST(HttpTransportTest, TimeOutIsAnError)
{
    test::SimService sim({});
    HttpTransport transport(sim.endpoint(), HttpTimeouts{1000, 300});
    // The fault's 3000 is more than both timeouts, 1000 and 300, so the answer cannot come in
    // time.
    sim.control("fault=slow:3000");
    const std::string message = FailureOf(transport);
    EXPECT_NE(message.find("timed out"), std::string::npos) << message;
}

TEST(HttpTransportTest, BrokenAnswersAreErrors)
{
    test::SimService sim({.samples = 1});
    HttpTransport transport(sim.endpoint());
    for (const char* fault : {"reset", "truncate"}) {
        sim.control(std::string("fault=") + fault);
        const std::string message = FailureOf(transport);
        EXPECT_FALSE(message.empty()) << fault;
    }
    // The single sample gives this last poll a count of 1, which shows that the same transport
    // works again after both broken answers.
    EXPECT_EQ(LookupKey(Key("QUANTIDADE_PROC"), transport.PostTransaction(kPoll)), "1");
}

TEST(HttpTransportTest, LargeAndBinaryBodiesArriveWhole)
{
    test::SimService sim({});
    // Within a bound set above the answer (the default, 16 MB, would refuse it).
    HttpTransport transport(sim.endpoint(), {}, 32LL * 1024 * 1024);
    sim.control("fault=huge:20");
    const std::string huge = transport.PostTransaction(kPoll);
    // The size is that of the whole body, result key included: 20 * 1024 * 1024 bytes, above the
    // default bound and below the 32 MB set here.
    EXPECT_EQ(huge.size(), 20u * 1024 * 1024);
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), huge), "000");

    sim.control("fault=garbage");
    const std::string garbage = transport.PostTransaction(kPoll);
    EXPECT_EQ(garbage.size(), 4096u);
    // A NUL inside a body of full length shows that the answer was not handled as a C string.
    EXPECT_NE(garbage.find('\0'), std::string::npos);
}

// An answer past the bound fails its request with the reason, whether it announced its length
// (refused before the body is read) or not (cut off as it arrives); the next request is sound.
TEST(HttpTransportTest, AnswersPastTheBoundFailTheRequest)
{
    // 1048576 bytes, the number the error message has to name.
    constexpr long long kBound = 1024 * 1024;
    {
        test::SimService sim({});
        HttpTransport transport(sim.endpoint(), {}, kBound);
        sim.control("fault=huge:2");
        const std::string message = FailureOf(transport);
        EXPECT_NE(message.find("answer too large: the service sent more than 1048576 bytes"), std::string::npos)
            << message;
        EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), transport.PostTransaction(kPoll)), "000");
    }
    {
        // Without a Content-Length the size shows only as bytes arrive. The body is twice the
        // bound, so the transport stops midway; the server's send uses MSG_NOSIGNAL, so the broken
        // connection does not end the test program.
        std::string unannounced = "HTTP/1.0 200 OK\r\n\r\n";
        unannounced.append(2 * kBound, '\xBF');
        test::RawHttpServer server({unannounced});
        HttpTransport transport(server.url(), {}, kBound);
        const std::string message = FailureOf(transport);
        EXPECT_NE(message.find("answer too large"), std::string::npos) << message;
    }
    {
        // Exactly the bound is still an answer.
        test::RawHttpServer server({"HTTP/1.0 200 OK\r\n\r\n" + std::string(kBound, 'x')});
        // The bound is inclusive: 1048576 bytes pass, and a refusal needs more than that.
        HttpTransport transport(server.url(), {}, kBound);
        EXPECT_EQ(transport.PostTransaction(kPoll).size(), static_cast<size_t>(kBound));
    }
}

// A request that the cancel check stops ends at once with RequestCancelled, not after the service's
// ten seconds; a check that cannot answer (throws) lets requests run, nothing escapes libcurl.
TEST(HttpTransportTest, CancelCheckAbandonsARequestInFlight)
{
    test::SimService sim({});
    HttpTransport transport(sim.endpoint());
    sim.control("fault=slow:10000");
    const auto start = std::chrono::steady_clock::now();
    // False for the first 300 ms, so the request does start, and true from then on. It therefore
    // has to be asked again while the transport waits for the answer.
    transport.setCancelCheck([&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); });
    EXPECT_THROW(transport.PostTransaction(kPoll), RequestCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Still cancelled: no request is even sent.
    const auto sent = sim.codes().size();
    // The check still answers true, so the exception comes before anything is sent and the
    // service's count of requests stays the same.
    EXPECT_THROW(transport.PostTransaction(kPoll), RequestCancelled);
    EXPECT_EQ(sim.codes().size(), sent);

    // Replaces the check that had expired; the exception it throws counts as "not cancelled".
    transport.setCancelCheck([]() -> bool { throw std::runtime_error("cannot tell"); });
    EXPECT_EQ(LookupKey(Key("CODIGO_RETORNO"), transport.PostTransaction(kPoll)), "000");
}

TEST(HttpTransportTest, OnlyPlainHttpEndpointsAreUsed)
{
    HttpTransport transport("ftp://127.0.0.1/transacao.php");
    EXPECT_FALSE(FailureOf(transport).empty());
}

// A proxy named in the environment must not be used.
class ProxyEnvironment
{
public:
    // Sets the variable for as long as the object lives. The old value is copied before setenv,
    // which may overwrite the memory that getenv points to.
    ProxyEnvironment(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value, 1);
    }
    // Puts the old value back, or removes the variable if there was none; an empty old value is
    // restored as empty, not removed.
    ~ProxyEnvironment()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the object, as a string literal
    // does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(HttpTransportTest, IgnoresProxySettings)
{
    test::RawHttpServer server({kOkReply});
    // Both guards need names, as an unnamed temporary would restore the environment at the end of
    // its own line. They stand before the transport and last until the test ends, so the settings
    // hold for the whole request; a transport that used them would fail to connect instead of
    // returning "hello".
    const ProxyEnvironment proxy("http_proxy", "http://127.0.0.1:9"); // nothing listens there
    const ProxyEnvironment allProxy("ALL_PROXY", "http://127.0.0.1:9");
    HttpTransport transport(server.url());
    EXPECT_EQ(transport.PostTransaction(kPoll), "hello");
}

} // namespace
} // namespace vantrel
