// SPDX-License-Identifier: MIT
// One accepted connection: its socket, its unfinished line, and what its handler calls still owe.
#pragma once

#include "base/unique_fd.h"
#include "signal/line_cutter.h"

#include <QObject>

#include <cstdint>
#include <exception>
#include <span>

class ClientSocket;
class SilenceQueue;

// What a connection needs from the listener that holds it.
class ConnectionHost
{
public:
    // One call of the read handler; returns what escaped it, to be reported after the call.
    virtual std::exception_ptr deliver(ClientSocket& socket) = 0;
    virtual void report(std::exception_ptr failure) = 0;
    // The socket is about to close: no more events for it.
    virtual void stopWatching(ClientSocket& socket) = 0;
    // The connection leaves the connection list; it is deleted once no call holds it.
    virtual void released(ClientSocket& socket) = 0;

protected:
    ~ConnectionHost() = default;
};

// The read handler may use a connection only up to its receive: a nested read event can close
// it. The object itself outlives every handler call that was given it.
class ClientSocket : public QObject
{
    Q_OBJECT
public:
    // How long a sender may stay silent before its unfinished line is taken as a whole line.
    static constexpr int kSilenceMs = 200;

    ClientSocket(ConnectionHost& host, SilenceQueue& silence, UniqueFd fd, std::uint64_t id, QObject* parent);
    ~ClientSocket() override;

    // The lines of this read event: the bytes just read after the connection's unfinished line,
    // cut into whole lines; once the sender has closed or fallen silent, that unfinished line on its
    // own. Raises ESocketError ("recv") after closing the connection when the receive failed; the
    // unfinished line then comes in a later call.
    Chunk receive();

    // The connection's socket descriptor, or -1 once it is closed.
    int descriptor() const { return m_fd.get(); }
    std::uint64_t id() const { return m_id; }

    // The listener's operations.

    // One read event: bytes make a handler call, the end of the stream closes the connection.
    void readNow(std::span<char> buffer);
    // The sender was silent long enough: an unfinished line that nothing continues is due as a
    // whole line, or, once closed, the held close goes on.
    void silenceOver(std::span<char> buffer);
    bool hasUnfinishedLine() const { return m_lines.hasTail() || m_tailDue; }
    // Hands the unfinished line over now, unless a call is still interpreting an earlier chunk;
    // a closed connection is released after it.
    void takeUnfinishedLine();
    // Closes without reading anything more, at the listener's end.
    void shutDown();

private:
    void read(std::span<char> buffer, bool silent);
    void handOver();    // one call of the read handler
    void closeNow();    // the socket is closed at once; the unfinished line is still due
    void finishClose(); // hands over the unfinished line, then releases the connection
    void release();

    ConnectionHost& m_host;
    SilenceQueue& m_silence;
    UniqueFd m_fd;
    const std::uint64_t m_id; // never reused, unlike descriptor numbers
    LineAssembler m_lines;
    Chunk m_ready; // read, waiting for the handler's receive
    bool m_hasReady = false;
    std::exception_ptr m_failure; // of a receive, raised by the handler's receive
    int m_callsUnderWay = 0;      // handler calls given this connection, nested ones included
    int m_chunksUnderWay = 0;     // of those, the ones still interpreting their chunk (not reporting)
    bool m_tailDue = false;
    bool m_tailAfterChunks = false; // due, but held until the chunks read before it are done
    bool m_released = false;
};
