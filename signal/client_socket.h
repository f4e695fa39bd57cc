// SPDX-License-Identifier: MIT
// One accepted connection: its socket, its unfinished line, and what its handler calls still owe.
#pragma once

#include "base/unique_fd.h"
#include "signal/connection_state.h"
#include "signal/line_assembler.h"

#include <QObject>

#include <cstdint>
#include <exception>
#include <span>
#include <vector>

class ClientSocket;
class SilenceQueue;
class TailBudget;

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
    // Lines of the connection wait for room for a box: it is not read until they are handed over.
    virtual void waitForBox(ClientSocket& socket) = 0;
    // The connection is read again.
    virtual void watchAgain(ClientSocket& socket) = 0;

protected:
    ~ConnectionHost() = default;
};

// The read handler may use a connection only up to its receive: a nested read event can close
// it. The object itself outlives every handler call that was given it. Where it stands is one
// ConnectionState, moved only by the steps listed with it.
class ClientSocket : public QObject
{
    Q_OBJECT
public:
    // How long a sender may stay silent before its unfinished line is taken as a whole line. A lost
    // segment keeps the rest of a line away for Linux's retransmission timeout, at least 200 ms plus
    // the round trip, doubled at each further loss: on a 100 ms link two retransmissions take some
    // 0.3 + 0.6 s. This rides them out with room to spare; closes and signals take a line at once.
    static constexpr int kSilenceMs = 1500;

    ClientSocket(ConnectionHost& host, SilenceQueue& silence, TailBudget& budget, UniqueFd fd,
                 std::uint64_t id, QObject* parent);
    ~ClientSocket() override;

    // The lines of this read event: the bytes just read after the connection's unfinished line,
    // cut into whole lines; once the sender has closed or fallen silent, that unfinished line on its
    // own. Raises ESocketError ("recv") after closing the connection when the receive failed; the
    // unfinished line then comes in a later call. Only the read handler calls it, as its first step
    // (both asserted in debug builds).
    Chunk receive();

    // The lines of the chunk that come after one whose box the sender must wait for (none, maybe):
    // they wait, and the connection is not read, until resumeHeld; then they come in a call of
    // their own. The handler may call this after its receive.
    void holdBack(Chunk rest);

    // The connection's socket descriptor, or -1 once it is closed.
    int descriptor() const { return m_fd.get(); }
    std::uint64_t id() const { return m_id; }

    // The listener's operations.

    // One read event: bytes make a handler call (true), the end of the stream closes the connection.
    bool readNow(std::span<char> buffer);
    // The sender was silent long enough: an unfinished line that nothing continues is due as a
    // whole line, or, once closed, the held close goes on.
    void silenceOver(std::span<char> buffer);
    bool hasUnfinishedLine() const { return m_lines.hasTail(); }
    // Hands the unfinished line over now, unless a call is still interpreting an earlier chunk;
    // a closed connection is released after it.
    void takeUnfinishedLine();
    // Closes without reading anything more, at the listener's end.
    void shutDown();
    // Hands the lines held back over again, oldest first; false when they had to wait once more.
    bool resumeHeld();
    bool held() const { return m_state.box() == State::Box::Held; }

private:
    using State = ConnectionState;

    bool read(std::span<char> buffer, bool silent);
    void bytesCame(std::span<const char> bytes);
    bool tailDue(); // handed over now (true), or once the chunks read before it are done
    void hand(State::Ready ready); // one call of the read handler, with this ready for its receive
    void handOver();
    void chunksDone();
    void report(const std::exception_ptr& failure);
    void freeIfDone();
    void carryOn(); // after the lines held back were handed over
    [[noreturn]] void fail(); // the handler's receive raises the failed receive's error
    void closeNow();    // the socket is closed at once; the unfinished line is still due
    void finishClose(); // hands over the unfinished line, then releases the connection
    void release();
    void dropForLackOfMemory();

    ConnectionHost& m_host;
    SilenceQueue& m_silence;
    TailBudget& m_budget;
    std::size_t m_charged = 0; // of the budget, for the unfinished line
    UniqueFd m_fd;
    const std::uint64_t m_id; // never reused, unlike descriptor numbers
    LineAssembler m_lines;
    State m_state;
    Chunk m_ready;                // while the state's Ready is Chunk
    std::exception_ptr m_failure; // while it is Failure
    // Rests of chunks waiting for room for a box, oldest first; a vector, since an empty deque
    // already takes memory, in every one of thousands of connections.
    std::vector<Chunk> m_held;
};
