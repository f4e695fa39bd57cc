// SPDX-License-Identifier: MIT
// EInOutError: the failure of a log operation, keyed by Windows-style error codes.
#pragma once

#include "base/failure.h"

#include <string>

class EInOutError : public ReceiverFailure
{
public:
    // what() is messageFor(code), then the detail in brackets if any; object names what failed (the
    // log's full path), if known. The codes of a log that left its path, and kInOutNotWrittenAtEnd,
    // concern no failed call: their what() starts with the object, so that the box names it.
    explicit EInOutError(int code, std::string object = {}, std::string detail = {});
    int code() const noexcept { return m_code; }

    // The message table: 2, 3, 4, 5, 100, 101, 106 and the log's own 150 to 157 have their own texts,
    // every other code reads "I/O error <code>".
    static std::string messageFor(int code);

private:
    int m_code;
};

// The log's own code for a write on a closed log.
inline constexpr int kInOutNotOpenForOutput = 105;

// The log's own codes for a log that left its path (renamed, removed) where no new Log.txt can be
// made; the lines go on into the file still open.
inline constexpr int kInOutPathIsFolder = 150;     // EISDIR
inline constexpr int kInOutPathNotPermitted = 151; // EACCES, EPERM
inline constexpr int kInOutPathReadOnly = 152;     // EROFS
inline constexpr int kInOutPathFolderGone = 153;   // ENOENT, ENOTDIR
inline constexpr int kInOutPathHeld = 154;         // the new file is locked by another writer
inline constexpr int kInOutPathDiskFull = 155;     // ENOSPC, EDQUOT
inline constexpr int kInOutPathCannotBeMade = 156; // anything else
// Bytes handed to the log that the end of the run left unwritten; the detail counts them.
inline constexpr int kInOutNotWrittenAtEnd = 157;

// errno of the failed open of a new Log.txt -> one of the codes above.
int pathLostCodeFromErrno(int err);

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
