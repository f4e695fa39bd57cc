// SPDX-License-Identifier: MIT
#include "signal/socket_error.h"

#include <cstring>

namespace {

// The system's text for err, with trailing blanks, control characters and full stops removed.
std::string trimmedErrorText(int err)
{
    char buf[256];
    const char* text = ::strerror_r(err, buf, sizeof buf); // GNU form returns the text
    std::string s = text ? text : "";
    while (!s.empty()) {
        const unsigned char c = static_cast<unsigned char>(s.back());
        if (c > ' ' && c != '.' && c != 127)
            break;
        s.pop_back();
    }
    return s;
}

} // namespace

ESocketError ESocketError::fromErrno(int err, const char* api, std::string object)
{
    return ESocketError("Windows socket error: " + trimmedErrorText(err) + " (" + std::to_string(err) +
                            "), on API '" + api + "'",
                        std::move(object));
}
