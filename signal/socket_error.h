// SPDX-License-Identifier: MIT
// Failures of the listener, with the fixed message texts that users see in the error box.
#pragma once

#include "base/failure.h"

#include <string>
#include <utility>

// Errors that a connection's events carry reach us through its receive, so only these forms occur.
class ESocketError : public ReceiverFailure
{
public:
    explicit ESocketError(const std::string& message, std::string object = {})
        : ReceiverFailure(FailureKind::Socket, message, std::move(object))
    {
    }

    // "Windows socket error: %s (%d), on API '%s'" filled from errno's text; object names what
    // failed (the address and port of a bind), if known.
    static ESocketError fromErrno(int err, const char* api, std::string object = {});
    static ESocketError cannotCreate() { return ESocketError("Can't create new socket"); }
};
