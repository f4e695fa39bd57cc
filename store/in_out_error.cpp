// SPDX-License-Identifier: MIT
// EInOutError: the failure of a log operation, keyed by Windows-style error codes.
#include "store/in_out_error.h"

#include <cerrno>
#include <utility>

// Turns a failed call's errno into a numeric code, and that code into the exception's text.
// Callers pass errno through inOutCodeFromErrno and construct EInOutError from the result, which
// keeps the number beside the message.
EInOutError::EInOutError(int code, std::string object)
    : std::runtime_error(messageFor(code)), m_code(code), m_object(std::move(object))
{
}

std::string EInOutError::messageFor(int code)
{
    switch (code) {
    case 2:
        return "File not found";
    case 3:
        return "Invalid filename";
    case 4:
        return "Too many open files";
    case 5:
        return "File access denied";
    case 100:
        return "Read beyond end of file";
    case 101:
        return "Disk full";
    case 106:
        return "Invalid numeric input";
    default:
        // ENOSPC becomes 112, which has no case above, so it reads "I/O error 112"; "Disk full"
        // appears only for 101.
        return "I/O error " + std::to_string(code);
    }
}

int inOutCodeFromErrno(int err)
{
    switch (err) {
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return 5;
    case EBADF:
        return 6;
    case ENOMEM:
        return 8;
    case ENXIO:
    case ENODEV:
        return 21;
    case EWOULDBLOCK:
    case ETXTBSY:
        return 32;
    case EINVAL:
        return 87;
    case EPIPE:
        return 109;
    case ENOSPC:
    case EDQUOT:
        return 112;
    case ENAMETOOLONG:
        return 206;
    case EFBIG:
        return 223;
    case EIO:
        return 1117;
    case ELOOP:
        return 1921;
    default:
        // No branch returns 0, since the log's helpers use 0 for success and test the code as a
        // condition.
        return 31;
    }
}
