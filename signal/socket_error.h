// SPDX-License-Identifier: MIT
// Failures of the listener, with the texts users of the original program know.
#pragma once

#include <stdexcept>
#include <string>

class ESocketError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;

    // "Windows socket error: %s (%d), on API '%s'" filled from errno's text.
    static ESocketError fromErrno(int err, const char* api);
    static ESocketError cannotCreate() { return ESocketError("Can't create new socket"); }
    static ESocketError asynchronous(int err);
};

// The system's text for err, with trailing blanks, control characters and full stops removed.
std::string trimmedErrorText(int err);
