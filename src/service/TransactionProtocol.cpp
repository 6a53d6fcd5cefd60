#include "service/TransactionProtocol.h"

#include "service/AnswerText.h"
#include "text/ServiceText.h"

#include <cstring>
#include <curl/curl.h>
#include <mutex>
#include <string_view>

namespace vantrel
{

namespace
{

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr long kHttpSuccessFirst = 200;
constexpr long kHttpSuccessLast = 299;
// A status line is kept for its reason phrase only; a longer one is cut.
constexpr std::size_t kMaxStatusLineBytes = 200;
// The cookies kept for the run, and the longest kept (a line of the store: domain, path, name, value).
constexpr std::size_t kMaxCookies = 32;
constexpr std::size_t kMaxCookieBytes = 4096;

// The headers the service has always received; anything curl would add on its own (Accept: */*,
// Expect) is replaced or removed. Host and Content-Length are curl's, from the URL and the body.
constexpr const char* kRequestHeaders[] = {
    "Content-Type: application/x-www-form-urlencoded",
    "Accept: text/html, */*",
    "User-Agent: Mozilla/3.0 (compatible; Indy Library)",
    "Expect:",
};

bool IsKeptAsIs(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void EncodeValue(std::string_view value, std::string& out)
{
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsKeptAsIs(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0x0F];
        }
    }
}

void EnsureCurlInitialised()
{
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) {
        throw TransportError(std::string("Não foi possível inicializar a libcurl: ") + curl_easy_strerror(result));
    }
}

// The reason phrase of a status line ("HTTP/1.0 500 Internal Server Error" -> "Internal Server Error").
std::string ReasonPhrase(const std::string& statusLine)
{
    const std::size_t first = statusLine.find(' ');
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t second = statusLine.find(' ', first + 1);
    return second == std::string::npos ? std::string() : statusLine.substr(second + 1);
}

} // namespace

std::string EncodeForm(const RequestFields& fields)
{
    std::string body;
    for (const std::string& field : fields) {
        const std::size_t separator = field.find('=');
        if (separator == std::string::npos) {
            body += field;
        } else {
            body.append(field, 0, separator + 1);
            EncodeValue(std::string_view(field).substr(separator + 1), body);
        }
        body += '&';
    }
    return body;
}

// Owns the easy handle, its header list and its error buffer. libcurl keeps the buffer's address
// and the list, so the holder stays where it was made. The handle lives as long as the transport:
// its cookie engine is the in-memory cookie store of the run.
struct HttpTransport::Impl
{
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string statusLine;
    std::string response;
    long long maxAnswerBytes = kDefaultMaxAnswerBytes;
    CancelCheck cancelCheck;
    // Why a callback stopped the transfer; nothing ever propagates out of libcurl's C frames.
    enum class Stop
    {
        None,
        TooLarge,
        OutOfMemory,
        Cancelled,
    } stop = Stop::None;

    // The transport is made at start-up, where a failure is shown in the error report: what stops
    // its making, and its setting up, is said in the operator's language.
    Impl()
    {
        EnsureCurlInitialised();
        curl = curl_easy_init();
        if (curl == nullptr) {
            throw TransportError("Não foi possível preparar a libcurl para a requisição (curl_easy_init)");
        }
        for (const char* header : kRequestHeaders) {
            curl_slist* extended = curl_slist_append(headers, header);
            if (extended == nullptr) {
                release();
                throw TransportError("Não foi possível montar os cabeçalhos da requisição");
            }
            headers = extended;
        }
    }
    ~Impl() { release(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    Impl(Impl&&) = delete;
    Impl& operator=(Impl&&) = delete;

    void release()
    {
        if (curl != nullptr) {
            curl_easy_cleanup(curl);
            curl = nullptr;
        }
        curl_slist_free_all(headers);
        headers = nullptr;
    }

    template <typename Value> void set(CURLoption option, Value value)
    {
        const CURLcode code = curl_easy_setopt(curl, option, value);
        if (code != CURLE_OK) {
            throw TransportError(std::string("Não foi possível configurar a requisição: ") + curl_easy_strerror(code));
        }
    }

    bool cancelled() noexcept
    {
        try {
            if (cancelCheck && cancelCheck()) {
                stop = Stop::Cancelled;
                return true;
            }
        } catch (...) {
            // A check that cannot answer lets the request run.
        }
        return false;
    }

    static size_t AppendBody(char* data, size_t size, size_t count, void* userdata) noexcept
    {
        auto& h = *static_cast<Impl*>(userdata);
        const size_t length = size * count;
        if (h.cancelled())
            return 0;
        if (static_cast<unsigned long long>(h.response.size()) + length >
            static_cast<unsigned long long>(h.maxAnswerBytes)) {
            h.stop = Stop::TooLarge;
            return 0; // libcurl ends the transfer with a write error
        }
        try {
            h.response.append(data, length);
        } catch (...) {
            h.stop = Stop::OutOfMemory;
            return 0;
        }
        return length;
    }

    // Keeps the status line of the last response, so a failed status can be reported with its reason.
    static size_t KeepStatusLine(char* data, size_t size, size_t count, void* userdata) noexcept
    {
        auto& h = *static_cast<Impl*>(userdata);
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            try {
                h.statusLine = line.substr(0, kMaxStatusLineBytes);
            } catch (...) {
                h.stop = Stop::OutOfMemory;
                return 0;
            }
            while (!h.statusLine.empty() && (h.statusLine.back() == '\r' || h.statusLine.back() == '\n')) {
                h.statusLine.pop_back();
            }
        }
        return size * count;
    }

    static int Progress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept
    {
        return static_cast<Impl*>(userdata)->cancelled() ? 1 : 0;
    }

    // The cookie store holds what a session needs and no more: an answer may set dozens of large
    // cookies each time, which would otherwise pile up for the whole run. Best effort: a store that
    // cannot be read or rebuilt is emptied.
    void limitCookies() noexcept
    {
        curl_slist* cookies = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies) != CURLE_OK)
            return;
        std::size_t count = 0;
        bool fits = true;
        for (const curl_slist* item = cookies; item != nullptr; item = item->next) {
            ++count;
            fits = fits && std::strlen(item->data) <= kMaxCookieBytes;
        }
        if (count <= kMaxCookies && fits) {
            curl_slist_free_all(cookies);
            return;
        }
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
        std::size_t kept = 0;
        for (const curl_slist* item = cookies; item != nullptr && kept < kMaxCookies; item = item->next) {
            if (std::strlen(item->data) <= kMaxCookieBytes &&
                curl_easy_setopt(curl, CURLOPT_COOKIELIST, item->data) == CURLE_OK)
                ++kept;
        }
        curl_slist_free_all(cookies);
    }

    std::string failureMessage(CURLcode code) const
    {
        return errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
    }
};

HttpTransport::HttpTransport(std::string endpoint, HttpTimeouts timeouts, long long maxAnswerBytes)
    : endpoint_(std::move(endpoint)), impl_(std::make_unique<Impl>())
{
    Impl& h = *impl_;
    h.maxAnswerBytes = maxAnswerBytes;
    h.set(CURLOPT_ERRORBUFFER, h.errorBuffer);
    h.set(CURLOPT_NOSIGNAL, 1L);
    // The progress callback is where a request learns that the agent is to end.
    h.set(CURLOPT_NOPROGRESS, 0L);
    h.set(CURLOPT_XFERINFOFUNCTION, &Impl::Progress);
    h.set(CURLOPT_XFERINFODATA, &h);
    // An answer that announces more than the bound is refused before its body is read.
    h.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxAnswerBytes));
    h.set(CURLOPT_URL, endpoint_.c_str());
    // Plain HTTP only; an endpoint of another scheme is refused instead of being followed.
    h.set(CURLOPT_PROTOCOLS_STR, "http");
    // Never a proxy, whatever the environment says.
    h.set(CURLOPT_PROXY, "");
    h.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    h.set(CURLOPT_POST, 1L);
    h.set(CURLOPT_HTTPHEADER, h.headers);
    h.set(CURLOPT_FORBID_REUSE, 1L);
    h.set(CURLOPT_FRESH_CONNECT, 1L);
    h.set(CURLOPT_FOLLOWLOCATION, 0L);
    // Enables the cookie engine without a file: cookies live in this handle for the run.
    h.set(CURLOPT_COOKIEFILE, "");
    h.set(CURLOPT_CONNECTTIMEOUT_MS, timeouts.connectMs);
    h.set(CURLOPT_TIMEOUT_MS, timeouts.totalMs);
    h.set(CURLOPT_WRITEFUNCTION, &Impl::AppendBody);
    h.set(CURLOPT_WRITEDATA, &h);
    h.set(CURLOPT_HEADERFUNCTION, &Impl::KeepStatusLine);
    h.set(CURLOPT_HEADERDATA, &h);
}

HttpTransport::~HttpTransport() = default;

void HttpTransport::setCancelCheck(CancelCheck check)
{
    impl_->cancelCheck = std::move(check);
}

std::string HttpTransport::PostTransaction(const RequestFields& fields)
{
    Impl& h = *impl_;
    const std::string body = EncodeForm(fields);
    h.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    h.set(CURLOPT_POSTFIELDS, body.c_str());
    h.errorBuffer[0] = '\0';
    h.statusLine.clear();
    h.response.clear();
    h.response.shrink_to_fit(); // a large answer of the last request is not held on to
    h.stop = Impl::Stop::None;
    if (h.cancelled())
        throw RequestCancelled("request abandoned: the agent is ending");

    const CURLcode code = curl_easy_perform(h.curl);
    h.limitCookies();
    // The body must not outlive this call inside the handle.
    h.set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    if (code != CURLE_OK) {
        h.response.clear();
        h.response.shrink_to_fit();
        const std::string bound = std::to_string(h.maxAnswerBytes);
        if (h.stop == Impl::Stop::Cancelled)
            throw RequestCancelled("request abandoned: the agent is ending");
        if (h.stop == Impl::Stop::TooLarge || code == CURLE_FILESIZE_EXCEEDED)
            throw TransportError("answer too large: the service sent more than " + bound +
                                 " bytes ([service] max_answer_bytes); the request was abandoned");
        if (h.stop == Impl::Stop::OutOfMemory)
            throw TransportError("answer abandoned: out of memory while receiving it");
        throw TransportError(h.failureMessage(code));
    }

    long status = 0;
    const CURLcode infoCode = curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
    if (infoCode != CURLE_OK) {
        throw TransportError(h.failureMessage(infoCode));
    }
    if (status < kHttpSuccessFirst || status > kHttpSuccessLast) {
        h.response.clear();
        std::string message = "HTTP status " + std::to_string(status);
        const std::string reason = ReasonPhrase(h.statusLine);
        if (!reason.empty()) {
            message += " " + QuoteServiceText(reason, '\0');
        }
        throw TransportError(message, status);
    }
    return std::move(h.response);
}

} // namespace vantrel
