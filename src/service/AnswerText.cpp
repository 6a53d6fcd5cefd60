#include "service/AnswerText.h"

#include "files/FileDescriptor.h"
#include "files/TemporaryFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace vantrel
{

namespace
{

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kValueSeparator = '=';
constexpr unsigned char kLastBlankByte = 32; // trimming removes every byte up to and including the blank
constexpr std::string_view kPunctuation = ".-/\\|,[]()*_ #";

bool IsTrimmed(char c)
{
    return static_cast<unsigned char>(c) <= kLastBlankByte;
}

// The poll answer's failure is shown in the error report: in the operator's language. `action` is
// what could not be done to the file ("criar", "gravar", "ler").
[[noreturn]] void ThrowFileError(const char* action, const std::filesystem::path& file, int error)
{
    throw ResponseFileError(std::string("Não foi possível ") + action + " o arquivo de resposta " + file.string() +
                            ": " + std::generic_category().message(error));
}

constexpr mode_t kResponseFileMode = 0600; // it holds owners' names, CPF and addresses

void WriteAll(const FileDescriptor& fd, std::string_view body, const std::filesystem::path& file)
{
    while (!body.empty()) {
        const ssize_t n = ::write(fd.get(), body.data(), body.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowFileError("gravar", file, errno);
        body.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Read back through the descriptor it was written with: what is read is what was written, even
// if the name is made to point elsewhere meanwhile.
std::string ReadBack(const FileDescriptor& fd, const std::filesystem::path& file)
{
    if (::lseek(fd.get(), 0, SEEK_SET) != 0)
        ThrowFileError("ler", file, errno);
    std::string bytes;
    constexpr std::size_t kChunk = 64 * 1024;
    char buffer[kChunk];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, kChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowFileError("ler", file, errno);
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

std::string_view TrimValue(std::string_view text)
{
    while (!text.empty() && IsTrimmed(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsTrimmed(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string Key(std::string_view name)
{
    std::string key;
    key.reserve(name.size() + 2);
    key += kKeyDelimiter;
    key += name;
    key += kKeyDelimiter;
    return key;
}

std::string IndexedKey(std::string_view name, int n)
{
    std::string key;
    key += kKeyDelimiter;
    key += name;
    key += std::to_string(n);
    key += kKeyDelimiter;
    return key;
}

int SearchFrom(std::string_view needle, std::string_view text, int offset)
{
    if (needle.empty() || text.empty()) {
        return 0;
    }
    // Positions before the first byte do not exist: such an offset searches the whole text.
    const std::size_t start = offset < 1 ? 0 : static_cast<std::size_t>(offset) - 1;
    if (start >= text.size() || text.size() - start < needle.size()) {
        return 0;
    }
    const std::size_t found = text.find(needle, start);
    if (found == std::string_view::npos || found >= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return 0;
    }
    return static_cast<int>(found) + 1;
}

std::string LookupKey(std::string_view key, std::string_view text)
{
    const int position = SearchFrom(key, text, 1);
    if (position == 0) {
        return {};
    }
    // The key's own line runs to the next line feed, or to the end of the text on a last line
    // without one. The value is what follows the first "=" on that line; a line without "=" has
    // no value, so nothing is ever taken from the key's own name or from a later line.
    std::string_view line = text.substr(static_cast<std::size_t>(position) - 1);
    const std::size_t lineEnd = line.find(kLineFeed);
    if (lineEnd != std::string_view::npos) {
        line = line.substr(0, lineEnd);
    }
    const std::size_t separator = line.find(kValueSeparator);
    if (separator == std::string_view::npos) {
        return {};
    }
    return std::string(TrimValue(line.substr(separator + 1)));
}

std::string StripPunctuation(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (kPunctuation.find(c) == std::string_view::npos) {
            result += c;
        }
    }
    return result;
}

std::string NormalizeLineBreaks(std::string_view bytes)
{
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) {
        bytes = bytes.substr(0, nul);
    }
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 16);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == kCarriageReturn) {
            text += "\r\n";
            if (i + 1 < bytes.size() && bytes[i + 1] == kLineFeed) {
                ++i;
            }
        } else if (c == kLineFeed) {
            text += "\r\n";
        } else {
            text += c;
        }
    }
    return text;
}

void LoadAnswer(std::string_view body, const std::filesystem::path& responseFile, std::string& holder)
{
    // Written under a random name and renamed in place: TEMP may be shared with other users, who can
    // neither take the name first nor make the write follow a link (whatever stands at the response
    // file's name is replaced, never written through).
    TemporaryFile file = CreateTemporaryFile(responseFile, kResponseFileMode);
    if (file.fd.get() < 0)
        ThrowFileError("criar", responseFile, errno);
    std::string bytes;
    try {
        WriteAll(file.fd, body, responseFile);
        bytes = ReadBack(file.fd, responseFile);
        // A failed close can lose written bytes, so it counts as a failed write.
        if (file.fd.close() != 0)
            ThrowFileError("gravar", responseFile, errno);
        // In a TEMP with the sticky bit, a response file another operator's agent left (killed
        // before the end of its cycle) cannot be replaced: the answer has passed through a file of
        // this agent's own all the same, which is removed below instead of taking the name.
        if (::rename(file.path.c_str(), responseFile.c_str()) != 0) {
            if (errno != EPERM)
                ThrowFileError("criar", responseFile, errno);
            ::unlink(file.path.c_str());
        }
    } catch (...) {
        ::unlink(file.path.c_str());
        throw;
    }
    // The holder changes only once the whole file has been read back.
    holder = NormalizeLineBreaks(bytes);
}

} // namespace vantrel
