// SPDX-License-Identifier: MIT
// LogFile: the append-only "Log.txt" with its 128-byte write buffer.
#include "store/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// write(2) that takes no byte of a non-empty request: the file cannot grow, as with a full disk.
constexpr int kWriteMadeNoProgress = 101;

[[noreturn]] void raiseErrno()
{
    throw EInOutError(inOutCodeFromErrno(errno));
}

int openRetrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// O_NONBLOCK is only for the open itself, so that a FIFO named Log.txt without a reader fails
// instead of hanging start-up; writes must block as usual.
void makeBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        raiseErrno();
}

// Another writer that takes the same lock (a second instance) is kept out; readers never lock.
// Only regular files are locked: a device such as /dev/null is shared by the whole machine.
void lockAgainstOtherWriters(int fd)
{
    struct stat st = {};
    if (::fstat(fd, &st) < 0)
        raiseErrno();
    if (!S_ISREG(st.st_mode))
        return;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        raiseErrno();
}

UniqueFd openForAppend(const std::string& path)
{
    UniqueFd fd(
        openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
    if (!fd.valid())
        raiseErrno();
    makeBlocking(fd.get());
    lockAgainstOtherWriters(fd.get());
    return fd;
}

std::string headerText(const CalendarDate& date, const TimeOfDay& time)
{
    using std::to_string;
    return "Zapis z " + to_string(date.day) + "." + to_string(date.month) + "." + to_string(date.year) +
           " godz. " + to_string(time.hour) + ":" + to_string(time.minute) + ":" + to_string(time.second);
}

} // namespace

LogFile::LogFile(std::string separator, Clock& clock, FileOps* ops)
    : m_separator(std::move(separator)), m_clock(clock), m_ops(ops ? *ops : m_systemOps)
{
}

void LogFile::open(const std::string& folder)
{
    if (m_openCalled)
        throw std::logic_error("LogFile::open: a log is opened once");
    m_openCalled = true;
    m_path = folder + "/Log.txt";
    m_fd = openForAppend(m_path);
    m_count = 0;
}

void LogFile::writeTextLine(std::string_view line)
{
    addBytes(line);
    addBytes(kLineEnd);
    checkInOut();
    flush();
}

void LogFile::writeRecordHeader()
{
    addBytes(m_separator);
    addBytes(kLineEnd);
    checkInOut();
    // Two readings, time first: across midnight the header pairs the new date with the old time.
    const TimeOfDay time = m_clock.timeOfDay();
    const CalendarDate date = m_clock.date();
    addBytes(headerText(date, time));
    addBytes(kLineEnd);
    checkInOut();
}

void LogFile::close()
{
    if (!isOpen())
        return;
    if (const int code = writeBuffer())
        throw EInOutError(code);
    if (m_ops.close(m_fd.release()) != 0)
        raiseErrno();
    checkInOut();
}

// Full blocks go to the file as soon as the buffer fills. When a block write fails, its 128 bytes and
// the rest of this addition are dropped; the code waits for the next check.
void LogFile::addBytes(std::string_view bytes)
{
    if (!isOpen()) {
        m_recordedCode = kInOutNotOpenForOutput;
        return;
    }
    while (bytes.size() >= kBufferSize - m_count) {
        const std::size_t take = kBufferSize - m_count;
        std::copy_n(bytes.begin(), take, m_buffer.begin() + static_cast<std::ptrdiff_t>(m_count));
        bytes.remove_prefix(take);
        m_count = kBufferSize;
        if (const int code = writeBuffer()) {
            m_recordedCode = code;
            return;
        }
    }
    std::copy(bytes.begin(), bytes.end(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_count));
    m_count += bytes.size();
}

void LogFile::checkInOut()
{
    if (m_recordedCode != 0)
        throw EInOutError(std::exchange(m_recordedCode, 0));
}

void LogFile::flush()
{
    if (const int code = writeBuffer())
        m_recordedCode = code;
}

// Empties the buffer whether or not the write succeeds; returns 0 or the failure code.
int LogFile::writeBuffer()
{
    const std::size_t n = std::exchange(m_count, 0);
    return writeOut(m_buffer.data(), n);
}

int LogFile::writeOut(const char* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t written = m_ops.write(m_fd.get(), data, n);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return inOutCodeFromErrno(errno);
        }
        if (written == 0)
            return kWriteMadeNoProgress;
        const auto done = std::min(static_cast<std::size_t>(written), n);
        data += done;
        n -= done;
    }
    return 0;
}
