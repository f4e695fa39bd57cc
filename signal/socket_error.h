// SPDX-License-Identifier: MIT
// Failures of the listener, with the fixed message texts that users see in the error box.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// Errors that a connection's events carry reach us through its receive, so only these forms occur.
class ESocketError : public std::runtime_error
{
public:
    explicit ESocketError(const std::string& message, std::string object = {})
        : std::runtime_error(message), m_object(std::move(object))
    {
    }

    // "Windows socket error: %s (%d), on API '%s'" filled from errno's text; object names what
    // failed (the address and port of a bind), if known.
    static ESocketError fromErrno(int err, const char* api, std::string object = {});
    static ESocketError cannotCreate() { return ESocketError("Can't create new socket"); }

    const std::string& object() const noexcept { return m_object; }

private:
    std::string m_object;
};
