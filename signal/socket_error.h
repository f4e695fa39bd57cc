// SPDX-License-Identifier: MIT
// Failures of the listener, with the fixed message texts that users see in the error box.
#pragma once

#include <stdexcept>
#include <string>

// Errors that a connection's events carry reach us through its receive, so only these forms occur.
class ESocketError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;

    // "Windows socket error: %s (%d), on API '%s'" filled from errno's text.
    static ESocketError fromErrno(int err, const char* api);
    static ESocketError cannotCreate() { return ESocketError("Can't create new socket"); }
};
