// SPDX-License-Identifier: MIT
// Settings: the port and separator read once from "ustawienia.ini".
#include "store/settings.h"

#include "store/int_text.h"
#include "store/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Values are read as into a 2048-byte buffer that keeps a terminating NUL.
constexpr std::size_t kMaxValueBytes = 2047;
// A settings file holds two short values; reading stops here so a huge file cannot exhaust memory.
constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

// The file's first kMaxFileBytes, or nothing when it cannot be read.
std::string readFileHead(const std::string& path)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular files are read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st = {};
    if (!fd.valid() || ::fstat(fd.get(), &st) < 0 || !S_ISREG(st.st_mode))
        return {};
    std::string content;
    char chunk[64 * 1024];
    while (content.size() < kMaxFileBytes) {
        const ssize_t got = ::read(fd.get(), chunk, std::min(sizeof chunk, kMaxFileBytes - content.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            break;
        content.append(chunk, static_cast<std::size_t>(got));
    }
    return content;
}

std::string profileString(const std::string& ini, const char* section, const char* key, std::string fallback)
{
    std::string value = readProfileString(ini, section, key).value_or(std::move(fallback));
    if (value.size() > kMaxValueBytes)
        value.resize(kMaxValueBytes);
    return value;
}

} // namespace

Settings readSettings(const std::string& folder)
{
    Settings settings;
    const std::string ini = readFileHead(folder + "/ustawienia.ini");
    if (const auto port = textToInt(profileString(ini, "WinSock", "port", "")))
        settings.port = *port;
    settings.separator = profileString(ini, "Ogolne", "rozdzielnik", std::move(settings.separator));
    return settings;
}
