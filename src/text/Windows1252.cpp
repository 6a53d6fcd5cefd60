#include "text/Windows1252.h"

#include <cerrno>
#include <iconv.h>

namespace vantrel
{

namespace
{

// Each byte as the code point of the same value (used only when iconv has no Windows-1252).
std::string Latin1ToUtf8(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

} // namespace

std::string Windows1252ToUtf8(const std::string& bytes)
{
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return Latin1ToUtf8(bytes);
    }
    // No byte of the code page takes more than three bytes in UTF-8.
    constexpr size_t kMaxUtf8PerByte = 3;
    std::string out(bytes.size() * kMaxUtf8PerByte, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
            break;
        }
        if (errno != EILSEQ && errno != EINVAL) {
            break;
        }
        const auto byte = static_cast<unsigned char>(*in);
        *outPtr++ = static_cast<char>(0xC0 | (byte >> 6));
        *outPtr++ = static_cast<char>(0x80 | (byte & 0x3F));
        outLeft -= 2;
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace vantrel
