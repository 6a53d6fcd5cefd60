/*
 * Answers requests in the way the real service would, and spoils answers on demand. The handle
 * method takes the lock, picks the path and passes the request on: transactions poll, fetch and
 * confirm fichas, the control path queues faults, and the state path reports what has happened. A
 * queued fault is taken by the next transaction it fits and changes that reply only. The list of
 * fichas is put together anew when needed, from generated samples and files in a folder, while
 * confirmed numbers are kept in memory and, if a state file is set, on disk.
 */
#include "SimService.h"

#include "SampleFichas.h"
#include "service/AnswerText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vantrel::sim
{

namespace
{

constexpr std::string_view kSessionCookie = "SIMSESSION";
constexpr std::string_view kFichaExtension = ".ficha";
// Bounds the memory used by the list of transactions; once it is full, further ones are counted
// but no longer listed.
constexpr std::size_t kSequenceLimit = 10000;
// Must stay above 80, the highest position RandomGarbage writes to.
constexpr std::size_t kGarbageBytes = 4096;
constexpr std::size_t kBytesPerMegabyte = 1024 * 1024;
// The upper limit for the huge and delimiters faults; with kBytesPerMegabyte this allows up to 1
// GiB added or padded in memory.
constexpr int kMaxHugeMegabytes = 1024;
constexpr int kMaxSlowMs = 600000;
constexpr int kMaxFaultCount = 1000000;

constexpr std::string_view kResultOk = "000";
constexpr std::string_view kResultWrongCompany = "001";
constexpr std::string_view kResultUnknownFicha = "002";
constexpr std::string_view kResultUnknownTransaction = "003";

// Descriptions as the service words them, in Windows-1252.
constexpr std::string_view kDescriptionOk = "Consulta efetuada com sucesso";
constexpr std::string_view kDescriptionWrongCompany = "Empresa n\xE3o identificada: SSP ou CPF/CNPJ n\xE3o confere";
constexpr std::string_view kDescriptionConfirmed = "Confirma\xE7\xE3o registrada";
constexpr std::string_view kDescriptionUnknownFicha = "Ficha n\xE3o encontrada";
constexpr std::string_view kDescriptionUnknownTransaction = "Transa\xE7\xE3o desconhecida";
constexpr std::string_view kDescriptionInjected = "Erro simulado";

// Builds the body of an answer. The order of the calls is the order of the keys, which matters
// because the first occurrence of a key is the one read.
class Answer
{
public:
    void key(std::string_view name, std::string_view value)
    {
        text_ += kKeyDelimiter;
        text_ += name;
        text_ += kKeyDelimiter;
        text_ += '=';
        text_ += value;
        text_ += "\r\n";
    }
    // Appends bytes that already consist of key lines, such as a ficha's record.
    void raw(std::string_view bytes) { text_ += bytes; }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// Gives -1 for anything but a hex digit, which FormDecode uses to tell an escape from a plain
// percent sign.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Plus becomes a space and %41 becomes A. A percent sign without two hex digits after it is kept
// as it stands, so %zz comes out unchanged and malformed input is never refused.
std::string FormDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// name -> value of a form body or query string; the first occurrence of a name wins.
std::map<std::string, std::string> ParseForm(std::string_view text)
{
    std::map<std::string, std::string> fields;
    while (!text.empty()) {
        // When no ampersand is left, find gives npos and the minimum turns it into the end of the
        // text. The same trick below keeps remove_prefix within the text after the last pair.
        const std::size_t end = std::min(text.find('&'), text.size());
        const std::string_view pair = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (pair.empty()) {
            continue;
        }
        // A pair without an equals sign becomes a name with an empty value. The split comes before
        // decoding, so an encoded equals sign or ampersand stays part of its name or value.
        const std::size_t separator = pair.find('=');
        const std::string name = FormDecode(pair.substr(0, separator));
        const std::string value =
            separator == std::string_view::npos ? std::string() : FormDecode(pair.substr(separator + 1));
        // emplace leaves an existing entry alone, which is what makes the first occurrence win.
        fields.emplace(name, value);
    }
    return fields;
}

// An absent field and an empty one look the same to the caller.
std::string Field(const std::map<std::string, std::string>& fields, const std::string& name)
{
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

// The whole text has to be a number within low and high, both included; an empty text, 12x and +5
// fail. The value may already have been written when the range check fails, so callers use it only
// after true.
bool ParseInt(std::string_view text, int low, int high, int& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // tolower is undefined for negative values other than EOF, and a plain char may be
        // negative for bytes above 0x7F, hence the casts.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Looks through each Cookie header for an item equal to name=token. Items are split at semicolons
// and lose their leading spaces, so in "a=1; SIMSESSION=..." the second one is found; the
// comparison itself is exact, including case.
bool CarriesSession(const HttpRequest& request, const std::string& token)
{
    const std::string wanted = std::string(kSessionCookie) + "=" + token;
    for (const auto& [name, value] : request.headers) {
        if (!EqualsIgnoringCase(name, "Cookie")) {
            continue;
        }
        std::string_view rest = value;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find(';'), rest.size());
            std::string_view item = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            while (!item.empty() && item.front() == ' ') {
                item.remove_prefix(1);
            }
            if (item == wanted) {
                return true;
            }
        }
    }
    return false;
}

// The argument is the number of characters, so 16 gives a token of 64 bits.
std::string RandomHex(std::size_t digits)
{
    std::random_device device;
    std::string out;
    constexpr std::string_view kHex = "0123456789abcdef";
    for (std::size_t i = 0; i < digits; ++i) {
        out += kHex[device() % kHex.size()];
    }
    return out;
}

std::string RandomGarbage()
{
    std::mt19937 generator(std::random_device{}());
    std::string out(kGarbageBytes, '\0');
    for (char& c : out) {
        c = static_cast<char>(generator() & 0xFF);
    }
    // Make sure the bytes that matter to a reader are there: a NUL early, the key delimiter, breaks.
    out[7] = '\0';
    // The fixed positions lie far apart, so none of these bytes overwrites another.
    out[20] = kKeyDelimiter;
    out[40] = '\r';
    out[80] = '\n';
    return out;
}

// Every second key line of a ficha's record keys left out.
std::string DropHalfTheKeys(std::string_view bytes)
{
    std::string out;
    bool drop = false;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        // The line break counts as part of the line, so kept lines are copied byte for byte and a
        // last line without a break is handled as well.
        const std::size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
        const std::string_view line = bytes.substr(0, length);
        bytes.remove_prefix(length);
        if (!line.empty() && line.front() == kKeyDelimiter) {
            if (!drop) {
                out += line;
            }
            // Only key lines switch the flag. The first one is kept, the second dropped, the third
            // kept, while other lines pass through without disturbing the alternation.
            drop = !drop;
        } else {
            out += line;
        }
    }
    return out;
}

// Whole padding lines are added until the size is reached or passed, then the surplus is cut off,
// so the result has exactly the requested size and its last line may be incomplete. A body that
// was longer to begin with would be cut as well.
std::string PadTo(std::string body, std::size_t size)
{
    const std::string line =
        std::string(1, kKeyDelimiter) + "SIM_PAD" + kKeyDelimiter + "=" + std::string(100, 'x') + "\r\n";
    while (body.size() < size) {
        body += line;
    }
    body.resize(size);
    return body;
}

// Returns something other than what was received for ssp and cpf. Where stripping changes nothing,
// a digit is appended instead: 00123 is echoed as 123, but 4711 as 47119.
std::string WrongEcho(std::string_view which, const std::string& received)
{
    if (which == "ssp") {
        // The registration without its leading zeros, as a careless service would echo it.
        const std::size_t first = received.find_first_not_of('0');
        const std::string stripped = first == std::string::npos ? std::string() : received.substr(first);
        return stripped != received ? stripped : received + "9";
    }
    if (which == "cpf") {
        const std::string stripped = StripPunctuation(received);
        return stripped != received ? stripped : received + "0";
    }
    return "999";
}

HttpReply PlainReply(int status, std::string body)
{
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=us-ascii";
    reply.body = std::move(body);
    return reply;
}

} // namespace

// Returns the first header of that name, ignoring case, or an empty string if there is none.
std::string HttpRequest::header(std::string_view name) const
{
    for (const auto& [headerName, value] : headers) {
        if (EqualsIgnoringCase(headerName, name)) {
            return value;
        }
    }
    return {};
}

// The control path accepts any status from 100 to 599, so codes outside this table do occur; 418,
// for example, gets the neutral word.
std::string_view ReasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

SimService::SimService(Options options) : options_(std::move(options)), sessionToken_(RandomHex(16))
{
    // Checks the member, since the parameter has been moved from by now. A wrong folder stops the
    // start with an exception instead of showing up later as an empty list of fichas.
    if (!options_.fichasDir.empty() && !std::filesystem::is_directory(options_.fichasDir)) {
        throw std::runtime_error("fichas folder not found: " + options_.fichasDir.string());
    }
    loadState();
}

// The port is needed for the Location header of redirect faults. It takes the same lock as handle,
// so it can be called while requests are being served.
void SimService::setPort(int port)
{
    std::lock_guard lock(mutex_);
    port_ = port;
}

// Holds the lock from start to end, so requests are answered one at a time and the private methods
// use the shared state without locking. They must not call handle or setPort, which would lock the
// mutex a second time. A delay is only noted in the reply, so it is not waited out here under the
// lock.
HttpReply SimService::handle(const HttpRequest& request)
{
    std::lock_guard lock(mutex_);
    ++requestNumber_;
    const std::size_t queryStart = request.target.find('?');
    const std::string path = request.target.substr(0, queryStart);
    const std::string_view query =
        queryStart == std::string::npos ? std::string_view() : std::string_view(request.target).substr(queryStart + 1);

    // Worked out before the request is answered, because both the answer and the log entry need
    // it.
    const bool cookieCarried = CarriesSession(request, sessionToken_);
    HttpReply reply;
    if (path == "/transacao.php" || path == "/transacaov2.php") {
        if (request.method != "POST") {
            reply = PlainReply(405, "only POST\n");
            reply.headers.push_back("Allow: POST");
        } else {
            reply = transaction(request, cookieCarried);
        }
    } else if (path == "/_control" && request.method == "GET") {
        ++counts_["control"];
        reply = control(query);
    } else if (path == "/_state" && request.method == "GET") {
        ++counts_["control"];
        reply = state();
    } else {
        // Also reached for the control and state paths when the method is not GET.
        reply = PlainReply(404, "no such path\n");
    }
    // Runs for refused requests as well, so the log shows whatever reached this method.
    logRequest(request, cookieCarried ? "carried" : "absent");
    return reply;
}

// Takes the oldest queued fault that fits the transaction code. Faults meant for another code are
// passed over and stay in the queue: with a reset for 250 followed by a fault for any code, a poll
// gets the second one and the reset still waits for its ficha request.
bool SimService::takeFault(const std::string& code, Fault& fault)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        std::string wanted = it->code;
        if (wanted.empty() && it->kind == FaultKind::Count) {
            wanted = "200"; // only a poll answer has a count
        }
        if (wanted.empty() && it->kind == FaultKind::DropKeys) {
            wanted = "250"; // only a ficha answer has record keys
        }
        if (!wanted.empty() && wanted != code) {
            continue;
        }
        // The copy has to come first, because erase destroys the entry the iterator points to. A
        // fault queued with a count of 2 survives the first use with 1 remaining and is removed by
        // the second.
        fault = *it;
        if (--it->remaining <= 0) {
            faults_.erase(it);
        }
        return true;
    }
    return false;
}

// Works in a fixed order: count the request, take a fault, return early if the fault replaces the
// whole answer, then build the normal answer, and last apply faults that alter the finished reply.
// At most one fault acts on a transaction.
HttpReply SimService::transaction(const HttpRequest& request, bool cookieCarried)
{
    const auto fields = ParseForm(request.body);
    const std::string code = Field(fields, "CODIGO_TR");
    const std::string ssp = Field(fields, "SSP");
    const std::string cpf = Field(fields, "CPF_CNPJ");
    const std::string fichaNumber = Field(fields, "LRFICHA");

    ++counts_["transactions"];
    ++counts_[code == "200" || code == "250" || code == "300" ? "code-" + code : "code-other"];
    ++counts_[cookieCarried ? "with-cookie" : "without-cookie"];
    if (sequence_.size() < kSequenceLimit) {
        // Polls are listed as 200, others with their ficha number, as in 250:1001, so the state
        // page shows the order in which fichas were fetched and confirmed.
        sequence_.push_back(code == "200" ? code : code + ":" + fichaNumber);
    }

    // The initial value is only a filler; the helper below looks at the kind only when a fault was
    // really taken.
    Fault fault{FaultKind::Slow, "0", 0, {}};
    const bool faulted = takeFault(code, fault);
    const auto is = [&](FaultKind kind) { return faulted && fault.kind == kind; };

    // Faults that break the answer leave the service's state as it was.
    if (is(FaultKind::Status)) {
        HttpReply reply;
        // stoi cannot fail here, because control lets a status fault into the queue only with a
        // number from 100 to 599. The same holds for the other stoi calls below.
        reply.status = std::stoi(fault.arg);
        reply.body = "<html><body>" + std::to_string(reply.status) + " " + std::string(ReasonPhrase(reply.status)) +
                     "</body></html>\r\n";
        if (reply.status >= 300 && reply.status < 400) {
            // The redirect leads back to this service, to a path that handle does not know, so a
            // client that follows it gets a 404.
            reply.headers.push_back("Location: http://127.0.0.1:" + std::to_string(port_) + "/moved.php");
        }
        return reply;
    }
    if (is(FaultKind::Garbage)) {
        HttpReply reply;
        reply.body = RandomGarbage();
        return reply;
    }
    // These two go through the normal steps but the client will not get a whole answer, so a
    // confirmation must not be recorded for them.
    const bool breaksAnswer = is(FaultKind::Reset) || is(FaultKind::Truncate);

    std::string echoTr = code;
    std::string echoSsp = ssp;
    std::string echoCpf = cpf;
    if (is(FaultKind::WrongEcho)) {
        // A reference, so the assignment below changes exactly one of the three echoes.
        std::string& echo = fault.arg == "ssp" ? echoSsp : fault.arg == "cpf" ? echoCpf : echoTr;
        echo = WrongEcho(fault.arg, echo);
    }
    const std::string injectedResult = is(FaultKind::Result) ? fault.arg : std::string();
    // Compares what was received and not the echo, so a wrong-echo fault still gets an otherwise
    // normal answer. Both values must match exactly, punctuation and leading zeros included.
    const bool identityOk = ssp == options_.ssp && cpf == options_.cpfCnpj;

    Answer answer;
    answer.key("CODIGO_TR", echoTr);
    answer.key("SSP", echoSsp);
    answer.key("CPF_CNPJ", echoCpf);
    // Writes the result code and its description together. An injected code replaces only these
    // two; the branch that called it goes on as usual, so a poll with an injected error still
    // lists its fichas.
    const auto result = [&](std::string_view normal, std::string_view description) {
        answer.key("CODIGO_RETORNO", injectedResult.empty() ? normal : injectedResult);
        answer.key("DESCRICAO_RETORNO",
                   injectedResult.empty() || injectedResult == kResultOk ? description : kDescriptionInjected);
    };

    // Built again for each transaction, so a ficha file added or removed while the service runs is
    // noticed. The pointers given out by findFicha point into this map and are valid until the
    // method returns.
    const auto fichas = catalogue();
    const auto findFicha = [&](const std::string& number) -> const Ficha* {
        const auto it = fichas.find(number + std::string(kFichaExtension));
        return it == fichas.end() ? nullptr : &it->second;
    };

    if (!identityOk) {
        result(kResultWrongCompany, kDescriptionWrongCompany);
        if (code == "200") {
            // A refused poll still carries the count key, with 0 unless a fault sets it.
            answer.key("QUANTIDADE_PROC", is(FaultKind::Count) ? fault.arg : "0");
        }
    } else if (code == "200") {
        std::vector<std::string> offered;
        for (const auto& [name, ficha] : fichas) {
            if (options_.reofferConfirmed || confirmedSet_.count(ficha.number) == 0) {
                offered.push_back(ficha.number);
            }
        }
        result(kResultOk, kDescriptionOk);
        // A count fault changes only this number, while the numbered keys after it still list the
        // fichas really offered, so the two can disagree.
        answer.key("QUANTIDADE_PROC", is(FaultKind::Count) ? fault.arg : std::to_string(offered.size()));
        for (std::size_t i = 0; i < offered.size(); ++i) {
            // The keys are numbered from 1: LRFICHA1, LRFICHA2 and so on.
            answer.key("LRFICHA" + std::to_string(i + 1), offered[i]);
        }
    } else if (code == "250") {
        const Ficha* ficha = findFicha(fichaNumber);
        if (ficha == nullptr) {
            result(kResultUnknownFicha, kDescriptionUnknownFicha);
            answer.key("LRFICHA", fichaNumber);
        } else {
            std::string bytes = fichaBytes(*ficha);
            if (is(FaultKind::DropKeys)) {
                bytes = DropHalfTheKeys(bytes);
            }
            // A ficha file may carry its own result code or number (to test how they are read);
            // an injected result still comes first, and the first occurrence of a key is the one read.
            if (!injectedResult.empty() || SearchFrom(Key("CODIGO_RETORNO"), bytes, 1) == 0) {
                answer.key("CODIGO_RETORNO", injectedResult.empty() ? kResultOk : injectedResult);
            }
            // Added only when the record lacks it, so a number written in a ficha file is the one
            // the client sees.
            if (SearchFrom(Key("LRFICHA"), bytes, 1) == 0) {
                answer.key("LRFICHA", fichaNumber);
            }
            answer.raw(bytes);
        }
    } else if (code == "300") {
        const Ficha* ficha = findFicha(fichaNumber);
        if (ficha == nullptr) {
            result(kResultUnknownFicha, kDescriptionUnknownFicha);
        } else {
            result(kResultOk, kDescriptionConfirmed);
            // The ficha is recorded as confirmed only when the client is told so: not for an
            // injected error code, and not when the answer is cut short. Otherwise the ficha would
            // vanish from later polls although the client saw a failure.
            if (!breaksAnswer && (injectedResult.empty() || injectedResult == kResultOk)) {
                confirm(ficha->number);
            }
        }
        answer.key("LRFICHA", fichaNumber);
    } else {
        result(kResultUnknownTransaction, kDescriptionUnknownTransaction);
    }

    HttpReply reply;
    reply.body = answer.take();
    // The cookie is handed out again until the client sends it back.
    if (!cookieCarried) {
        reply.headers.push_back("Set-Cookie: " + std::string(kSessionCookie) + "=" + sessionToken_ + "; Path=/");
    }
    if (is(FaultKind::Huge)) {
        // The body is built first, so the real keys come at the front and the padding after them.
        reply.body = PadTo(std::move(reply.body), static_cast<std::size_t>(std::stoi(fault.arg)) * kBytesPerMegabyte);
    }
    if (is(FaultKind::Delimiters)) {
        // One line of nothing but key delimiters after the answer's keys: millions of keys on a line.
        reply.body.append(static_cast<std::size_t>(std::stoi(fault.arg)) * kBytesPerMegabyte, kKeyDelimiter);
    }
    if (is(FaultKind::Slow)) {
        reply.delayMs = std::stoi(fault.arg);
    }
    if (is(FaultKind::Reset)) {
        reply.delivery = Delivery::Reset;
    }
    if (is(FaultKind::Truncate)) {
        reply.delivery = Delivery::Truncate;
    }
    return reply;
}

HttpReply SimService::control(std::string_view query)
{
    const auto fields = ParseForm(query);
    // Clearing is checked first and drops the queued faults only; counters, sequence and confirmed
    // fichas stay.
    if (Field(fields, "clear") == "1") {
        faults_.clear();
        return PlainReply(200, "ok\n");
    }
    if (Field(fields, "quit") == "1") {
        HttpReply reply = PlainReply(200, "ok\n");
        // Only marks the reply, so the answer can still be sent before the service ends.
        reply.quitAfter = true;
        return reply;
    }
    std::string kind = Field(fields, "fault");
    std::string arg = Field(fields, "arg");
    // Allows the short form: fault=slow:500 means the same as fault=slow with arg=500. If both are
    // given, the part after the colon wins. It has to be copied before the name is shortened.
    if (const std::size_t colon = kind.find(':'); colon != std::string::npos) {
        arg = kind.substr(colon + 1);
        kind.resize(colon);
    }
    // The kind is a filler until the branches below set it. Without a count the fault is used
    // once, and an empty code lets takeFault choose which transactions it fits.
    Fault fault{FaultKind::Reset, arg, 1, Field(fields, "code")};
    const std::string count = Field(fields, "count");
    if (!count.empty() && !ParseInt(count, 1, kMaxFaultCount, fault.remaining)) {
        return PlainReply(400, "count must be a number from 1\n");
    }
    if (!fault.code.empty() && fault.code != "200" && fault.code != "250" && fault.code != "300") {
        return PlainReply(400, "code must be 200, 250 or 300\n");
    }
    // Receives the number for the range checks only. The fault keeps the text, which transaction
    // converts again when the fault is used, so these checks are what its conversions rely on.
    int number = 0;
    if (kind == "status") {
        fault.kind = FaultKind::Status;
        if (!ParseInt(arg, 100, 599, number)) {
            return PlainReply(400, "status needs a code from 100 to 599\n");
        }
    } else if (kind == "wrong-echo") {
        fault.kind = FaultKind::WrongEcho;
        if (arg != "ssp" && arg != "cpf" && arg != "tr") {
            return PlainReply(400, "wrong-echo needs ssp, cpf or tr\n");
        }
    } else if (kind == "result") {
        fault.kind = FaultKind::Result;
        if (arg.empty()) {
            return PlainReply(400, "result needs a code\n");
        }
    } else if (kind == "count") {
        // The argument is not checked, so a poll can also be given a count that is empty, negative
        // or not a number.
        fault.kind = FaultKind::Count;
    } else if (kind == "slow") {
        fault.kind = FaultKind::Slow;
        if (!ParseInt(arg, 0, kMaxSlowMs, number)) {
            return PlainReply(400, "slow needs milliseconds\n");
        }
    } else if (kind == "huge" || kind == "delimiters") {
        fault.kind = kind == "huge" ? FaultKind::Huge : FaultKind::Delimiters;
        if (!ParseInt(arg, 1, kMaxHugeMegabytes, number)) {
            return PlainReply(400, "huge needs megabytes from 1 to 1024\n");
        }
    } else if (kind == "reset" || kind == "truncate" || kind == "garbage" || kind == "drop-keys") {
        fault.kind = kind == "reset"      ? FaultKind::Reset
                     : kind == "truncate" ? FaultKind::Truncate
                     : kind == "garbage"  ? FaultKind::Garbage
                                          : FaultKind::DropKeys;
    } else {
        return PlainReply(400, "unknown fault '" + kind + "'\n");
    }
    // Reached only when the request passed its checks, so a refused one leaves the queue
    // unchanged.
    faults_.push_back(fault);
    return PlainReply(200, "ok\n");
}

// Reports as plain text, one name and its values per line, for instance "confirmed: 1001 1003".
// Called from handle, so the lock is already held.
HttpReply SimService::state() const
{
    std::ostringstream out;
    const auto list = [&](const char* name, const auto& items) {
        out << name << ":";
        for (const auto& item : items) {
            out << ' ' << item;
        }
        out << '\n';
    };
    std::vector<std::string> offered;
    for (const auto& [name, ficha] : catalogue()) {
        // The same condition as in a poll answer; the two have to change together or the page
        // would show other fichas than a poll offers.
        if (options_.reofferConfirmed || confirmedSet_.count(ficha.number) == 0) {
            offered.push_back(ficha.number);
        }
    }
    list("confirmed", confirmed_);
    list("offered", offered);
    // The names are listed here instead of read from the map, so counters never touched show up as
    // 0 and the lines keep their order.
    for (const char* name : {"transactions", "code-200", "code-250", "code-300", "code-other", "with-cookie",
                             "without-cookie", "control"}) {
        const auto it = counts_.find(name);
        out << name << ": " << (it == counts_.end() ? 0 : it->second) << '\n';
    }
    out << "faults-queued: " << faults_.size() << '\n';
    list("sequence", sequence_);
    return PlainReply(200, out.str());
}

std::map<std::string, SimService::Ficha> SimService::catalogue() const
{
    std::map<std::string, Ficha> fichas;
    for (int i = 0; i < options_.samples; ++i) {
        const int number = kFirstSampleFicha + i;
        const std::string name = std::to_string(number) + std::string(kFichaExtension);
        // An empty path marks a generated sample, which is how fichaBytes tells it from a file.
        fichas[name] = Ficha{std::to_string(number), {}, number};
    }
    if (!options_.fichasDir.empty()) {
        std::error_code error;
        // With the error code, a folder that cannot be opened by now gives an empty listing
        // instead of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(options_.fichasDir, error)) {
            const std::filesystem::path& file = entry.path();
            // The extension is compared with case, so a file ending in .FICHA is ignored.
            if (entry.is_regular_file(error) && file.extension() == kFichaExtension) {
                // A file stands in for the sample of the same number.
                fichas[file.filename().string()] = Ficha{file.stem().string(), file, 0};
            }
        }
    }
    return fichas;
}

// A file is read again at each request, so edits take effect at once. Binary mode keeps its line
// ends and Windows-1252 bytes as they are.
std::string SimService::fichaBytes(const Ficha& ficha) const
{
    if (ficha.file.empty()) {
        return SampleFicha(ficha.sample);
    }
    std::ifstream in(ficha.file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The set answers whether a number is confirmed, the vector keeps the order of confirmation; both
// must be changed together. Confirming the same ficha again changes nothing and does not write the
// file.
void SimService::confirm(const std::string& number)
{
    if (confirmedSet_.insert(number).second) {
        confirmed_.push_back(number);
        saveState();
    }
}

// Reads one number per line. A file that does not exist yet simply yields no lines, so a first
// start begins with nothing confirmed.
void SimService::loadState()
{
    if (options_.stateFile.empty()) {
        return;
    }
    std::ifstream in(options_.stateFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Trailing carriage returns and spaces are removed so that a list edited by hand, perhaps
        // with CR LF line ends, still matches the ficha numbers.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty() && confirmedSet_.insert(line).second) {
            confirmed_.push_back(line);
        }
    }
}

void SimService::saveState() const
{
    if (options_.stateFile.empty()) {
        return;
    }
    // Written aside and renamed, so a sim killed mid-write still finds the previous list.
    std::filesystem::path temporary = options_.stateFile;
    // The name is extended, not replaced, so the temporary file lies in the same folder and the
    // rename does not have to cross file systems.
    temporary += ".tmp";
    {
        // The inner block ends the life of the stream, so its data is written out and the file
        // closed before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const std::string& number : confirmed_) {
            out << number << '\n';
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, options_.stateFile, error);
}

void SimService::logRequest(const HttpRequest& request, std::string_view cookieNote)
{
    if (options_.logFile.empty()) {
        return;
    }
    // Opened for appending at each request and closed again on return, so entries from earlier
    // runs are kept and the log can be read between requests.
    std::ofstream out(options_.logFile, std::ios::binary | std::ios::app);
    // Head and body are written as received, in binary mode. The end marker carries the request
    // number, which counts from the start of this service object.
    out << request.head << request.body << "\r\n"
        << "----- end of request " << requestNumber_ << " (cookie " << kSessionCookie << ": " << cookieNote
        << ") -----\r\n";
}

} // namespace vantrel::sim
