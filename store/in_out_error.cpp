// SPDX-License-Identifier: MIT
// EInOutError: the failure of a log operation, keyed by Windows-style error codes.
#include "store/in_out_error.h"

#include <cerrno>
#include <utility>

namespace {

// A range test, so it relies on the codes 150 to 157 being contiguous; a new code that should name
// its object has to lie within these bounds.
bool namesItsObject(int code)
{
    return code >= kInOutPathIsFolder && code <= kInOutNotWrittenAtEnd;
}

std::string describe(int code, const std::string& object, const std::string& detail)
{
    // Code 151 for /d/Log.txt gives "/d/Log.txt cannot be made again: no permission to make a file
    // there; the log goes on in the file that was there". Code 157 gets the object but not that
    // ending, and code 5 gets neither.
    std::string text = EInOutError::messageFor(code);
    if (!detail.empty())
        text += " (" + detail + ")";
    if (code >= kInOutPathIsFolder && code <= kInOutPathCannotBeMade)
        text += "; the log goes on in the file that was there";
    if (namesItsObject(code) && !object.empty())
        text = object + " " + text;
    return text;
}

} // namespace

// The text is built while the base is initialized, before m_code has a value, so describe works
// from the parameters alone.
EInOutError::EInOutError(int code, std::string object, std::string detail)
    : ReceiverFailure(FailureKind::Log, describe(code, object, detail), object), m_code(code)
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
    // LogFile uses 101 for a write that takes no bytes. ENOSPC becomes 112 instead, which has no
    // text here and reads "I/O error 112".
    case 101:
        return "Disk full";
    case 106:
        return "Invalid numeric input";
    case kInOutPathIsFolder:
        return "is a folder";
    case kInOutPathNotPermitted:
        return "cannot be made again: no permission to make a file there";
    case kInOutPathReadOnly:
        return "cannot be made again: the file system is read-only";
    case kInOutPathFolderGone:
        return "cannot be made again: its folder is gone";
    case kInOutPathHeld:
        return "is held by another program";
    case kInOutPathDiskFull:
        return "cannot be made again: the disk is full";
    case kInOutPathCannotBeMade:
        return "cannot be made again";
    case kInOutNotWrittenAtEnd:
        return "could not take all of the log before the run ended";
    default:
        return "I/O error " + std::to_string(code);
    }
}

// Takes failures of the lock as well as of the open: EWOULDBLOCK comes from flock when another
// writer holds the new file. For the default code followPath adds strerror as the detail, since
// that text gives no cause.
int pathLostCodeFromErrno(int err)
{
    switch (err) {
    case EISDIR:
        return kInOutPathIsFolder;
    case EACCES:
    case EPERM:
        return kInOutPathNotPermitted;
    case EROFS:
        return kInOutPathReadOnly;
    case ENOENT:
    case ENOTDIR:
        return kInOutPathFolderGone;
    case EWOULDBLOCK:
        return kInOutPathHeld;
    case ENOSPC:
    case EDQUOT:
        return kInOutPathDiskFull;
    default:
        return kInOutPathCannotBeMade;
    }
}

// The result is not 0 for any input, even an errno of 0, which gives 31; LogFile depends on this,
// as 0 means success to its callers.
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
        return 31;
    }
}
