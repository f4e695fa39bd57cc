// SPDX-License-Identifier: MIT
#include "platform/exe_folder.h"

#include <unistd.h>

#include <vector>

// Resolves the link to the running program and cuts the path at its last slash.
std::string executableFolder()
{
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return ".";
        // readlink truncates silently, so a completely filled buffer may hold a cut path and is
        // doubled.
        if (static_cast<size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<size_t>(n));
            const auto cut = path.rfind('/');
            return cut == std::string::npos ? "." : (cut == 0 ? "/" : path.substr(0, cut));
        }
        buf.resize(buf.size() * 2);
    }
}
