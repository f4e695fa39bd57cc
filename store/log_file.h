// SPDX-License-Identifier: MIT
// LogFile: the append-only "Log.txt" with its 128-byte write buffer.
#pragma once

#include "base/log_entry.h"
#include "base/unique_fd.h"
#include "store/clock.h"
#include "store/file_ops.h"
#include "store/in_out_error.h"

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// Every failure is raised as EInOutError. A write failure inside the buffer is recorded and raised
// by the next I/O check, which may belong to a later operation (see writeTextLine). Bytes are written
// exactly as given; the log adds CR LF after each line itself. A line in the file is whole or absent:
// when a write is cut short, the part of an unfinished line that reached the file is cut off again
// (or, where the file cannot be cut, ended with CR LF before anything else is written).
//
// A file that does not end with a line end when it is opened (a run killed in the middle of a write)
// has its torn last line ended, with CR LF or, after a lone CR, with LF, before the first bytes that
// go into it; nothing before that changes.
//
// The file is followed by name: when Log.txt is removed or renamed while open, the next operation
// goes on in a new Log.txt at the same path. Noticing it costs no system call per line: the caller
// watches watchDescriptor() in its event loop and calls takeFileEvents() when it turns readable.
// Where no new file can be made there (a folder, no permission, ...) the lines go on into the file
// still open, and the report handler hears of it once, until the log stands at its path again.
//
// Once the end of the run was asked for (see setEndAsked), no write waits any longer for a file that
// does not take its bytes (a FIFO nobody reads): what it did not take, and everything after it, is
// counted instead of written, and the close reports the count.
class LogFile
{
public:
    static constexpr std::size_t kBufferSize = 128;

    // separator: the bytes written before each record header. ops: nullptr uses the real system calls;
    // otherwise it must outlive the log.
    LogFile(std::string separator, Clock& clock, FileOps* ops = nullptr);
    // Closes the file without writing what still waits in the buffer: only close() writes it out.
    ~LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // The separator of the records written from now on; the settings set it once, at start-up.
    void setSeparator(std::string separator) { m_separator = std::move(separator); }

    // Hears what the log has to tell that fails no operation, in the middle of the operation that
    // found it: a log that left its path and goes on in the file still open (one of the codes
    // kInOutPathIsFolder...), or bytes that were not written because the run ended
    // (kInOutNotWrittenAtEnd, from close()). It must not call back into the log.
    void setReportHandler(std::function<void(const EInOutError&)> handler) { m_report = std::move(handler); }

    // endAsked is read before every write and after every interrupted one, also from inside a write
    // that a signal interrupted; true from the moment the run is to end. nullptr: never.
    void setEndAsked(bool (*endAsked)()) { m_endAsked = endAsked; }

    // Opens folder + "/Log.txt" for appending (created 0644 when missing; existing bytes untouched) and
    // takes an exclusive flock on it so that a second writer that also locks cannot get in; a file
    // system that cannot lock leaves the log in use without one. Nothing is written. Raises EInOutError
    // with the code of the failing call (32 when another process holds the lock); the log then stays
    // closed. Allowed once per LogFile: a second call throws std::logic_error.
    void open(const std::string& folder);

    // Opens a new Log.txt first when the open one left the path (see takeFileEvents); when that open
    // fails the line goes into the file still open (reported once, see setReportHandler). Then adds the
    // line's bytes, then CR LF, checks, then flushes. A failed flush raises nothing here: its code is raised
    // by the next writeTextLine/writeRecordHeader/close. On a closed log raises 105.
    void writeTextLine(std::string_view line);

    // Follows a log that left the path, as writeTextLine does. Adds the separator and CR LF, checks,
    // reads the clock (time of day, then the date), adds "Zapis z D.M.YYYY godz. H:M:S" and CR LF,
    // checks. Does not flush.
    void writeRecordHeader();

    // Writes what the entries would write one by one (a text line's bytes and its flush, a header),
    // after what waits in the buffer, in one write instead of one a line. Returns how many entries
    // it took: as many as fit kAheadBytes, headers after the last text line included (they reach the
    // file now rather than at the next flush; the file's bytes are the same). It takes none when the file is
    // not a regular file or a failure waits to be raised. When the write fails, what reached the file is cut
    // off again and it takes none, so the entries go one by one and fail as they would have alone; only when
    // the file cannot be cut does the write count as a failed flush. Every text entry must be at most
    // kAheadLineBytes long, so that the first always fits.
    std::size_t writeAhead(std::span<const LogEntry> entries);
    static constexpr std::size_t kAheadBytes = 64 * 1024;

    // Nothing when not open. Otherwise writes the buffer, into a new Log.txt when the open one left the
    // path and one can be opened there, else into the file still open without a report (a write
    // failure: raised, the buffer emptied all the same, the file stays open), closes the file
    // (failure: raised, closed anyway), reports what the end left unwritten, then raises a code that
    // an earlier flush left unreported. So no reason for a failed close comes back at the next one.
    void close();

    // Readable when something happened to the open file's name (removed, renamed, attributes changed);
    // -1 before open() or when the system cannot watch files. Stays valid for the life of the LogFile.
    int watchDescriptor() const { return m_watch.get(); }
    // Takes what watchDescriptor() reported. When the open file no longer stands at path(), the next
    // write (or the close, with bytes waiting) opens a new Log.txt there, locked like the first, and
    // goes on in it without a header of its own; the old file keeps what it had. Every write tries
    // again until one can be made. Raises nothing.
    void takeFileEvents();

    bool isOpen() const { return m_fd.valid(); }
    // folder + "/Log.txt" once open() has been called, empty before.
    const std::string& path() const { return m_path; }

private:
    void watchOpenFile();
    bool standsAtPath() const;
    void findTornLine();
    void followPath(bool report = true);
    void addBytes(std::string_view bytes);
    void checkInOut();
    void flush();
    int writeBuffer();
    int writeOut(const char* data, std::size_t n);
    int writeAll(const char* data, std::size_t n, std::size_t* reached = nullptr);
    std::string_view recordHeaderText(); // valid until the next call
    void noteWritten(const char* data, std::size_t n);
    void cutBackUnfinishedLine();
    bool truncateBy(std::size_t n);
    bool endAsked() const { return m_endAsked && m_endAsked(); }
    void prepareForEnd();
    void countNotWritten(const char* data, std::size_t n);
    void reportNotWritten();

    std::string m_separator;
    Clock& m_clock;
    SystemFileOps m_systemOps;
    FileOps& m_ops;
    UniqueFd m_fd;
    // Only a regular file can take back a write that failed halfway, which writing ahead needs.
    bool m_regular = false;
    bool m_openCalled = false;
    std::string m_path;
    std::array<char, kBufferSize> m_buffer{};
    std::size_t m_count = 0;
    int m_recordedCode = 0;
    // Bytes that reached the file after its last LF: an unfinished line, if a write fails now.
    std::size_t m_unended = 0;
    // What goes out before the next bytes so that they start a line: empty, or the end of a torn
    // line that could not be cut off (CR LF) or that the file had when opened (CR LF, or LF after CR).
    std::string_view m_owedLineEnd;
    // The line end that the file lacked when opened, until one of ours follows it: what is owed
    // again when our bytes after it are cut off.
    std::string_view m_foundUnended;
    UniqueFd m_watch;
    int m_watchId = -1;
    // The open file no longer stands at m_path; the next operation opens a new one there.
    bool m_pathLost = false;
    // The report that no new file could be made at m_path was given; again once the log stands there.
    bool m_pathLossReported = false;
    std::function<void(const EInOutError&)> m_report;
    bool (*m_endAsked)() = nullptr;
    // The end was asked for and a write gave up: from then on bytes are counted, not written.
    bool m_givenUp = false;
    // The descriptor was made non-blocking for the end, so that no later write waits.
    bool m_endNonBlocking = false;
    std::size_t m_notWrittenBytes = 0;
    std::size_t m_notWrittenLines = 0;
    std::array<char, 96> m_header{}; // "Zapis z " and six ints with their separators, whatever the ints
    // The bytes of one write ahead; kept for the next.
    std::string m_ahead;
};
