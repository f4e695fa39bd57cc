// SPDX-License-Identifier: MIT
// The TCP listener: IPv4 on every interface, driven by the Qt event loop on the GUI thread.
#pragma once

#include "platform/unique_fd.h"
#include "signal/line_cutter.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <exception>
#include <functional>
#include <list>

class QSocketNotifier;
class Listener;

// One accepted connection. The read handler may use it only up to its receive: a nested read
// event can close it. The object itself outlives every handler call that was given it.
class ClientSocket : public QObject
{
    Q_OBJECT
public:
    ~ClientSocket() override;

    // Every byte ready now (at most 256 KiB: the rest makes another read event at once), after the
    // connection's unfinished line, cut into whole lines; once the sender has closed or fallen
    // silent, that unfinished line on its own. Raises ESocketError ("recv") after closing the
    // connection when the receive fails; the unfinished line then comes in a later call.
    Chunk receive();

    // How long a sender may stay silent before its unfinished line is taken as a whole line.
    static constexpr int kSilenceMs = 200;

private:
    friend class Listener;
    ClientSocket(Listener& listener, UniqueFd fd);

    void onReadable();
    void onSilence();
    bool senderFinished() const;
    void handOver();    // one call of the read handler
    void closeNow();    // the socket is closed at once; the unfinished line is still due
    void finishClose(); // hands over the unfinished line, then releases the connection
    void setWatching(bool on);

    Listener& m_listener;
    UniqueFd m_fd;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_silence;
    LineAssembler m_lines;
    int m_callsUnderWay = 0; // handler calls given this connection, nested ones included
    bool m_tailDue = false;
    bool m_released = false;
    std::list<ClientSocket*>::iterator m_place;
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

    // While paused no connection is read: data waits in the kernel and senders feel it.
    void setReadingPaused(bool paused);
    bool readingPaused() const { return m_paused; }

private:
    friend class ClientSocket;
    void activate();
    void shutdown();
    void onAcceptable();
    void dispatchRead(ClientSocket& socket);
    void release(ClientSocket& socket);

    ReadHandler& m_handler;
    std::function<void(std::exception_ptr)> m_reportFailure;
    std::int32_t m_port = 3356;
    UniqueFd m_socket;
    QSocketNotifier* m_acceptNotifier = nullptr;
    QTimer m_acceptRetry;
    std::list<ClientSocket*> m_clients;
    bool m_paused = false;
};
