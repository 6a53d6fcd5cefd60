#pragma once

// The desk system's code page. Its database and the service's answers hold Windows-1252 bytes;
// the windows show UTF-8.

#include <string>

namespace vantrel
{

// Decodes with the C library's converter (iconv); an undefined byte (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// becomes the code point of the same value instead of failing the whole text.
std::string Windows1252ToUtf8(const std::string& bytes);

} // namespace vantrel
