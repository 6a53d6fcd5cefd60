#pragma once

// New files in folders that other users may write (the install's TEMP and envio_ag_desp, shared by
// the operators' group): made under a random name beside their final one, then renamed in place,
// so that nobody can create the name first or plant a link that the write would follow.

#include "files/FileDescriptor.h"

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace vantrel
{

// What the temporary names hold between the final name and the writer's process id:
// "." + name + kTemporaryMark + "<pid>-<random decimal number>".
inline constexpr std::string_view kTemporaryMark = ".tmp-";

struct TemporaryFile
{
    FileDescriptor fd; // open for reading and writing
    std::filesystem::path path;
};

// A new, empty file beside `finalPath`, under a random temporary name, mode `mode` narrowed by the
// umask. Never opens an existing file or follows a link. Returns a closed descriptor and the error
// in errno when none could be made.
TemporaryFile CreateTemporaryFile(const std::filesystem::path& finalPath, mode_t mode);

// The process id in a temporary name made by CreateTemporaryFile, or 0 when `name` is not one.
pid_t TemporaryFileWriter(std::string_view name);

} // namespace vantrel
