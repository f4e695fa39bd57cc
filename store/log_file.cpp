// SPDX-License-Identifier: MIT
// LogFile: the append-only "Log.txt" with its 128-byte write buffer.
#include "store/log_file.h"

#include "base/exclusive_flock.h"
#include "base/retry_on_eintr.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// "Zapis z D.M.YYYY godz. H:M:S" at its longest, with room to spare.
constexpr std::size_t kLongestHeaderText = 64;

// write(2) that takes no byte of a non-empty request: the file cannot grow, as with a full disk.
constexpr int kWriteMadeNoProgress = 101;

// O_NONBLOCK is only for the open itself, so that a FIFO named Log.txt without a reader fails
// instead of hanging start-up; writes must block as usual, until the end of the run. Returns 0 or
// errno.
int setBlocking(int fd, bool blocking)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) < 0)
        return errno;
    return 0;
}

// Another writer that takes the same lock (a second instance) is kept out; readers never lock.
// Only regular files are locked: a device such as /dev/null is shared by the whole machine. Only a
// lock held elsewhere refuses the log: a file system that cannot lock (ENOLCK on NFS without a lock
// daemon, EOPNOTSUPP) leaves it in use without one, as the instance guard does.
int lockAgainstOtherWriters(int fd, FileOps& ops, bool& regular)
{
    struct stat st = {};
    if (::fstat(fd, &st) < 0)
        return errno;
    regular = S_ISREG(st.st_mode);
    if (!regular)
        return 0;
    if (tryExclusiveFlock(fd, [&ops](int f, int operation) { return ops.lock(f, operation); }) ==
        FlockResult::HeldElsewhere)
        return errno;
    return 0;
}

// Opens, unblocks and locks the file into `fd`; returns 0, or errno with `fd` untouched.
int openForAppend(const std::string& path, FileOps& ops, UniqueFd& fd, bool& regular)
{
    UniqueFd opened(retryOnEintr([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    }));
    if (!opened.valid())
        return errno;
    if (const int err = setBlocking(opened.get(), true))
        return err;
    bool openedRegular = false;
    if (const int err = lockAgainstOtherWriters(opened.get(), ops, openedRegular))
        return err;
    fd = std::move(opened);
    regular = openedRegular;
    return 0;
}

// The line end that the regular file open as `fd` lacks at its end: empty when it is empty or ends
// with LF, LF after a lone CR, else CR LF. The log's descriptor cannot read, so the last byte is read
// through a descriptor of its own; when that fails the file is taken as ended.
std::string_view lineEndLackedBy(int fd, const std::string& path)
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return {};
    const UniqueFd reader(
        retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
    struct stat read = {};
    if (!reader.valid() || ::fstat(reader.get(), &read) != 0 || read.st_dev != st.st_dev ||
        read.st_ino != st.st_ino)
        return {};
    char last = '\n';
    if (retryOnEintr([&] { return ::pread(reader.get(), &last, 1, st.st_size - 1); }) != 1 || last == '\n')
        return {};
    return last == '\r' ? kLineEnd.substr(1) : kLineEnd;
}

std::string countText(std::size_t bytes, std::size_t lines)
{
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " in " + std::to_string(lines) +
           (lines == 1 ? " line" : " lines") + " not written";
}

// Written into `out`, which has room for any ints: a flood of start markers formats one a line, and
// strings built piece by piece made that the dearest part of the flood.
std::string_view headerText(const CalendarDate& date, const TimeOfDay& time, std::span<char, 96> out)
{
    char* const end = out.data() + out.size();
    char* p = out.data();
    const auto text = [&](std::string_view t) { p = std::copy(t.begin(), t.end(), p); };
    const auto number = [&](int n) { p = std::to_chars(p, end, n).ptr; };
    text("Zapis z ");
    number(date.day);
    text(".");
    number(date.month);
    text(".");
    number(date.year);
    text(" godz. ");
    number(time.hour);
    text(":");
    number(time.minute);
    text(":");
    number(time.second);
    return {out.data(), static_cast<std::size_t>(p - out.data())};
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
    if (const int err = openForAppend(m_path, m_ops, m_fd, m_regular))
        throw EInOutError(inOutCodeFromErrno(err), m_path);
    m_count = 0;
    findTornLine();
    watchOpenFile();
}

// Ended rather than cut off: the fragment is what a sender sent, and ending it loses nothing.
void LogFile::findTornLine()
{
    m_unended = 0;
    m_owedLineEnd = m_foundUnended = lineEndLackedBy(m_fd.get(), m_path);
}

void LogFile::takeFileEvents()
{
    if (!m_watch.valid())
        return;
    // The events only say that something happened; the path itself tells whether the log left it.
    alignas(inotify_event) char events[4096];
    while (::read(m_watch.get(), events, sizeof events) > 0) {
    }
    if (isOpen())
        m_pathLost = !standsAtPath();
    if (!m_pathLost)
        m_pathLossReported = false;
}

// The watch follows the inode: a rename or the last unlink of the open file is seen whatever name it
// has then. Unlinking changes the link count, which inotify reports as IN_ATTRIB.
void LogFile::watchOpenFile()
{
    if (!m_watch.valid()) {
        m_watch = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!m_watch.valid())
            return; // out of inotify instances: the log still works, without following its name
    }
    if (m_watchId >= 0)
        ::inotify_rm_watch(m_watch.get(), m_watchId);
    m_watchId = ::inotify_add_watch(m_watch.get(), m_path.c_str(), IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
    // Replaced between the open and the watch: no event would come for that.
    if (m_watchId >= 0 && !standsAtPath())
        m_pathLost = true;
}

// A path that cannot be looked up for another reason (a folder made unsearchable) is assumed to
// still name the log: writing on where we are beats failing every line.
bool LogFile::standsAtPath() const
{
    struct stat atPath = {};
    struct stat open = {};
    if (::stat(m_path.c_str(), &atPath) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    if (::fstat(m_fd.get(), &open) != 0)
        return true;
    return atPath.st_dev == open.st_dev && atPath.st_ino == open.st_ino;
}

// Bytes waiting in the buffer go into the new file; the old one keeps what it had. When the new file
// cannot be opened the old one stays in use, so that no line is lost, and the next operation tries
// again. A failure per line would lose every line and cover the screen with boxes, so it is reported
// once.
void LogFile::followPath(bool report)
{
    if (!m_pathLost)
        return;
    const int err = openForAppend(m_path, m_ops, m_fd, m_regular);
    if (err == 0) {
        m_pathLost = false;
        m_pathLossReported = false;
        m_endNonBlocking = false;
        findTornLine();
        watchOpenFile();
        return;
    }
    if (!report || std::exchange(m_pathLossReported, true) || !m_report)
        return;
    const int code = pathLostCodeFromErrno(err);
    m_report(EInOutError(code, m_path, code == kInOutPathCannotBeMade ? std::strerror(err) : ""));
}

void LogFile::writeTextLine(std::string_view line)
{
    followPath();
    addBytes(line);
    addBytes(kLineEnd);
    checkInOut();
    flush();
}

void LogFile::writeRecordHeader()
{
    followPath();
    addBytes(m_separator);
    addBytes(kLineEnd);
    checkInOut();
    addBytes(recordHeaderText());
    addBytes(kLineEnd);
    checkInOut();
}

std::string_view LogFile::recordHeaderText()
{
    // Two readings, time first: across midnight the header pairs the new date with the old time.
    const TimeOfDay time = m_clock.timeOfDay();
    const CalendarDate date = m_clock.date();
    return headerText(date, time, m_header);
}

// A stream of lines costs one write(2) per chunk instead of one per line; the file gets the same
// bytes, and it gets them before the lines are shown.
std::size_t LogFile::writeAhead(std::span<const LogEntry> entries)
{
    if (!isOpen() || m_recordedCode != 0)
        return 0;
    followPath();
    if (!m_owedLineEnd.empty() || !m_regular)
        return 0;
    // Which entries fit is settled before the clock is read, so a header is dated only when taken.
    const std::size_t headerBytes = m_separator.size() + kLongestHeaderText + 2 * kLineEnd.size();
    std::size_t bytes = m_count;
    std::size_t taken = 0;
    for (const LogEntry& entry : entries) {
        const bool header = entry.kind == LogEntry::Kind::Header;
        bytes += header ? headerBytes : entry.text.size() + kLineEnd.size();
        if (bytes > kAheadBytes)
            break;
        ++taken;
    }
    if (taken == 0)
        return 0;

    m_ahead.assign(m_buffer.data(), m_count);
    for (const LogEntry& entry : entries.first(taken)) {
        if (entry.kind == LogEntry::Kind::Header)
            m_ahead.append(m_separator).append(kLineEnd).append(recordHeaderText()).append(kLineEnd);
        else
            m_ahead.append(entry.text).append(kLineEnd);
    }
    const std::size_t unendedBefore = m_unended;
    std::size_t reached = 0;
    const int code = writeAll(m_ahead.data(), m_ahead.size(), &reached);
    if (code == 0) {
        m_count = 0;
        return taken;
    }
    if (reached == 0 || truncateBy(reached)) {
        m_unended = unendedBefore;
        return 0;
    }
    // The file keeps part of the write: as after a failed flush, the bytes are lost and the next
    // check reports it.
    m_count = 0;
    m_recordedCode = code;
    cutBackUnfinishedLine();
    return taken;
}

void LogFile::close()
{
    if (!isOpen())
        return;
    // A new file that cannot be opened at the path must not hold the close up: every later close
    // would fail the same way and the run could not end. What waits goes into the file still open.
    // Nor is it reported: the run is ending.
    if (m_count > 0)
        followPath(false);
    if (const int code = writeBuffer())
        throw EInOutError(code, m_path);
    m_pathLost = false;
    const int closed = m_ops.close(m_fd.release());
    const int err = errno;
    reportNotWritten();
    if (closed != 0)
        throw EInOutError(inOutCodeFromErrno(err), m_path);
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
    if (bytes.size() < kBufferSize - m_count) {
        std::copy(bytes.begin(), bytes.end(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_count));
        m_count += bytes.size();
        return;
    }
    const std::size_t take = kBufferSize - m_count;
    std::copy_n(bytes.begin(), take, m_buffer.begin() + static_cast<std::ptrdiff_t>(m_count));
    bytes.remove_prefix(take);
    m_count = kBufferSize;
    if (const int code = writeBuffer()) {
        m_recordedCode = code;
        return;
    }
    // With the buffer empty, the whole blocks that follow go out straight from the line, in one write
    // instead of one per block: the file gets the same bytes, and a failure loses the same ones (the
    // rest of the addition), since a cut-short line is cut off whole.
    const std::size_t blocks = bytes.size() - bytes.size() % kBufferSize;
    if (blocks > 0) {
        if (const int code = writeOut(bytes.data(), blocks)) {
            m_recordedCode = code;
            return;
        }
        bytes.remove_prefix(blocks);
    }
    std::copy(bytes.begin(), bytes.end(), m_buffer.begin());
    m_count = bytes.size();
}

void LogFile::checkInOut()
{
    if (m_recordedCode != 0)
        throw EInOutError(std::exchange(m_recordedCode, 0), m_path);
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

// A failed write leaves no part of a line in the file: what reached it of an unfinished line is cut
// off again, or ended before the next bytes where the file cannot be cut.
int LogFile::writeOut(const char* data, std::size_t n)
{
    int code = 0;
    if (!m_owedLineEnd.empty() && n > 0) {
        code = writeAll(m_owedLineEnd.data(), m_owedLineEnd.size());
        if (code == 0)
            m_owedLineEnd = {};
    }
    if (code == 0)
        code = writeAll(data, n);
    if (code != 0)
        cutBackUnfinishedLine();
    return code;
}

// `reached`, when given, gets the number of bytes that reached the file. Bytes given up on at the
// end count as written here: they are counted for the close's report, and nothing of the end
// should stop on them.
int LogFile::writeAll(const char* data, std::size_t n, std::size_t* reached)
{
    while (n > 0) {
        if (!m_givenUp && !m_endNonBlocking && endAsked())
            prepareForEnd();
        if (m_givenUp) {
            countNotWritten(data, n);
            return 0;
        }
        const ssize_t written = m_ops.write(m_fd.get(), data, n);
        // A signal that asks for the end interrupts a write that waits; it is not waited for again.
        if (written < 0 && (errno == EINTR || errno == EAGAIN) && endAsked()) {
            m_givenUp = true;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return inOutCodeFromErrno(errno);
        if (written == 0)
            return kWriteMadeNoProgress;
        const auto done = std::min(static_cast<std::size_t>(written), n);
        noteWritten(data, done);
        if (reached)
            *reached += done;
        data += done;
        n -= done;
    }
    return 0;
}

// No write of the end may wait: a descriptor that cannot be made non-blocking is given up on at once.
// A regular file ignores O_NONBLOCK and is written on; one that hangs (a stuck network share) is
// left to the end's deadline (platform/session_end.h).
void LogFile::prepareForEnd()
{
    m_endNonBlocking = true;
    if (setBlocking(m_fd.get(), false) != 0 && !m_regular)
        m_givenUp = true;
}

void LogFile::countNotWritten(const char* data, std::size_t n)
{
    m_notWrittenBytes += n;
    m_notWrittenLines += static_cast<std::size_t>(std::count(data, data + n, '\n'));
}

void LogFile::reportNotWritten()
{
    if (m_notWrittenBytes == 0 || !m_report)
        return;
    m_report(EInOutError(kInOutNotWrittenAtEnd, m_path, countText(m_notWrittenBytes, m_notWrittenLines)));
    m_notWrittenBytes = m_notWrittenLines = 0;
}

// A flush ends with a line end; only a block cut from the middle of a line needs a search.
void LogFile::noteWritten(const char* data, std::size_t n)
{
    if (data[n - 1] == '\n') {
        m_unended = 0;
        m_foundUnended = {};
    } else if (const void* lineFeed = ::memrchr(data, '\n', n)) {
        m_unended = static_cast<std::size_t>(data + n - static_cast<const char*>(lineFeed) - 1);
        m_foundUnended = {};
    } else {
        m_unended += n;
    }
}

// Nothing of ours after the last line end: what was owed before still is.
void LogFile::cutBackUnfinishedLine()
{
    if (m_unended == 0)
        return;
    if (truncateBy(m_unended)) {
        m_unended = 0;
        m_owedLineEnd = m_foundUnended;
    } else {
        m_owedLineEnd = kLineEnd;
    }
}

// Only a regular file that still holds the bytes can be cut back; a FIFO or a device cannot.
bool LogFile::truncateBy(std::size_t n)
{
    struct stat st = {};
    const auto cut = static_cast<off_t>(n);
    if (::fstat(m_fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < cut)
        return false;
    return retryOnEintr([&] { return m_ops.truncate(m_fd.get(), st.st_size - cut); }) == 0;
}
