// SPDX-License-Identifier: MIT
// The TCP listener: IPv4 on every interface, driven by the Qt event loop on the GUI thread.
#pragma once

#include "platform/unique_fd.h"
#include "signal/line_cutter.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

class QSocketNotifier;
class Listener;

// One accepted connection. The read handler may use it only up to its receive: a nested read
// event can close it. The object itself outlives every handler call that was given it.
class ClientSocket : public QObject
{
    Q_OBJECT
public:
    ~ClientSocket() override;

    // The lines of this read event: the bytes just read (at most 256 KiB; the rest makes another
    // read event at once) after the connection's unfinished line, cut into whole lines; once the
    // sender has closed or fallen silent, that unfinished line on its own. Raises ESocketError
    // ("recv") after closing the connection when the receive failed; the unfinished line then
    // comes in a later call.
    Chunk receive();

    // The connection's socket descriptor, or -1 once it is closed.
    int descriptor() const { return m_fd.get(); }

    // How long a sender may stay silent before its unfinished line is taken as a whole line.
    static constexpr int kSilenceMs = 200;

private:
    friend class Listener;
    using Clock = std::chrono::steady_clock;
    ClientSocket(Listener& listener, UniqueFd fd, std::uint64_t id);

    // One turn of reading: bytes make a read event, the end of the stream a close event. With
    // `silent`, a tail that nothing continues is due as a whole line.
    void readNow(bool silent);
    void handOver();    // one call of the read handler
    void closeNow();    // the socket is closed at once; the unfinished line is still due
    void finishClose(); // hands over the unfinished line, then releases the connection

    Listener& m_listener;
    UniqueFd m_fd;
    const std::uint64_t m_id; // never reused, unlike descriptor numbers
    LineAssembler m_lines;
    Chunk m_ready; // read, waiting for the handler's receive
    bool m_hasReady = false;
    int m_failure = 0;       // errno of a failed receive, raised by the handler's receive
    int m_callsUnderWay = 0; // handler calls given this connection, nested ones included
    int m_chunksUnderWay = 0; // of those, the ones still interpreting their chunk (not reporting)
    bool m_tailDue = false;
    bool m_tailAfterChunks = false; // due, but held until the chunks read before it are done
    bool m_released = false;
    bool m_awaitingSilence = false;
    Clock::time_point m_lastHeard;
    std::list<ClientSocket*>::iterator m_place;
    std::list<ClientSocket*>::iterator m_silencePlace;
};

class ReadHandler
{
public:
    virtual ~ReadHandler() = default;
    // Called once per read event; its first step must be socket.receive().
    virtual void SerwerClientRead(Listener& sender, ClientSocket& socket) = 0;
};

class Listener : public QObject
{
    Q_OBJECT
public:
    // Whatever escapes the read handler or a receive goes to `reportFailure`.
    Listener(ReadHandler& handler, std::function<void(std::exception_ptr)> reportFailure,
             QObject* parent = nullptr);
    ~Listener() override;

    void setPort(std::int32_t port) { m_port = port; }
    std::int32_t port() const { return m_port; }
    // True: listen on the port's low 16 bits (raises ESocketError). False: close every
    // connection, newest first, then the listening socket; nothing more is read.
    void setActive(bool active);
    bool active() const { return m_socket.valid(); }
    std::uint16_t localPort() const;
    std::size_t connectionCount() const { return m_clients.size(); }

    // Hands every unfinished line already read to the handler now, as a whole line, instead of
    // after its sender's silence: bytes taken before a close reach the log before it closes.
    // Lines held behind a chunk that is still being interpreted keep waiting for it.
    void takeUnfinishedLines();

    // While paused no connection is read: data waits in the kernel and senders feel it.
    void setReadingPaused(bool paused);
    bool readingPaused() const { return m_paused; }

private:
    friend class ClientSocket;
    void activate();
    void shutdown();
    void onAcceptable();
    void onReadable();
    void dispatchRead(ClientSocket& socket);
    void release(ClientSocket& socket);
    void forget(ClientSocket& socket); // no more events or silence for it
    // Silence: one timer for every connection with an unfinished line, oldest first.
    void heard(ClientSocket& socket, bool hasTail);
    void dueNow(ClientSocket& socket); // first in the silence queue, taken on the next turn
    void onSilence();
    void armSilence();

    ReadHandler& m_handler;
    std::function<void(std::exception_ptr)> m_reportFailure;
    std::int32_t m_port = 3356;
    UniqueFd m_socket;
    // Every connection sits in one epoll set behind one notifier, so a turn of the event loop
    // costs the same with ten connections or ten thousand, and pausing is one switch.
    UniqueFd m_epoll;
    QSocketNotifier* m_acceptNotifier = nullptr;
    QSocketNotifier* m_readNotifier = nullptr;
    QTimer m_acceptRetry;
    QTimer m_silenceTimer;
    std::list<ClientSocket*> m_clients;
    std::list<ClientSocket*> m_silent; // ordered by m_lastHeard
    std::unordered_map<std::uint64_t, ClientSocket*> m_byId;
    std::uint64_t m_nextId = 1;
    std::unique_ptr<char[]> m_receiveBuffer;
    bool m_paused = false;
};
