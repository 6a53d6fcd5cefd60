/*
 * Walks a path one component at a time, keeping the exact spelling where it exists and otherwise
 * scanning the directory for a name that is equal in lower case.
 */
#include "files/PathCase.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace fs = std::filesystem;

namespace vantrel
{

namespace
{
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
} // namespace

fs::path FindPathIgnoringCase(const fs::path& base, const fs::path& relative)
{
    fs::path current = base;
    for (const auto& part : relative) {
        fs::path exact = current / part;
        std::error_code ec;
        if (fs::exists(exact, ec)) {
            current = exact;
            continue;
        }
        const std::string wanted = Lower(part.string());
        fs::path found;
        // A missing or unreadable directory sets ec and ends the scan as a plain miss, without
        // throwing. If several names match, the first in the iterator's unspecified order wins.
        for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
            if (Lower(it->path().filename().string()) == wanted) {
                found = it->path();
                break;
            }
        }
        current = found.empty() ? exact : found;
    }
    return current;
}

bool ExistsIgnoringCase(const fs::path& file)
{
    std::error_code ec;
    return fs::exists(FindPathIgnoringCase(file.parent_path(), file.filename()), ec);
}

} // namespace vantrel
