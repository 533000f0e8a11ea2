#include "tarvo/page/download_file.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarvo::page {
namespace {

std::string upperCaseUUID()
{
    char* uuid = g_uuid_string_random();
    std::string text(uuid);
    g_free(uuid);
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

} // namespace

TemporaryDownloadFile createDownloadTemporary(const std::filesystem::path& destination)
{
    const std::filesystem::path path = destination.parent_path() / (downloadTemporaryPrefix + upperCaseUUID());
    // O_EXCL with O_CREAT refuses any existing entry, a symbolic link included.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return {std::nullopt, std::strerror(errno)};
    ::close(fd);
    return {path, {}};
}

std::optional<std::string> saveDownload(const std::filesystem::path& temporary, const std::filesystem::path& destination)
{
    if (std::rename(temporary.c_str(), destination.c_str()) != 0)
        return std::string(std::strerror(errno));
    return std::nullopt;
}

} // namespace tarvo::page
