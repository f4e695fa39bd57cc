// SPDX-License-Identifier: MIT
// EInOutError: the failure of a log operation, keyed by Windows-style error codes.
#pragma once

#include <stdexcept>
#include <string>

class EInOutError : public std::runtime_error
{
public:
    // what() is messageFor(code); object names what failed (the log's full path), if known.
    explicit EInOutError(int code, std::string object = {});
    int code() const noexcept { return m_code; }
    const std::string& object() const noexcept { return m_object; }

    // The message table: 2, 3, 4, 5, 100, 101 and 106 have their own texts,
    // every other code reads "I/O error <code>".
    static std::string messageFor(int code);

private:
    int m_code;
    std::string m_object;
};

// The log's own code for a write on a closed log.
inline constexpr int kInOutNotOpenForOutput = 105;

// Linux errno -> the Windows system error code that the message table is keyed by:
//   ENOENT                           2   file not found
//   ENOTDIR                          3   path not found
//   EMFILE, ENFILE                   4   too many open files
//   EACCES, EPERM, EROFS, EISDIR     5   access denied
//   EBADF                            6   invalid handle
//   ENOMEM                           8   not enough memory
//   ENXIO, ENODEV                   21   device not ready
//   EWOULDBLOCK (flock held), ETXTBSY 32 sharing violation
//   EINVAL                          87   invalid parameter
//   EPIPE                          109   broken pipe
//   ENOSPC, EDQUOT                 112   disk full
//   ENAMETOOLONG                   206   file name too long
//   EFBIG                          223   file too large
//   EIO                           1117   I/O device error
//   ELOOP                         1921   name cannot be resolved
//   anything else                   31   general failure
int inOutCodeFromErrno(int err);
