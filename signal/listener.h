// SPDX-License-Identifier: MIT
// The TCP listener: IPv4, driven by the Qt event loop on the GUI thread.
//
// Re-entry. A read handler that ran an event loop of its own would have the listener's events
// dispatched inside it, so a handler call could be nested inside another one, for another
// connection or for the same one, and the connection could close and be released while an outer
// call still waits. The program's handler never does (its boxes wait in a queue), but the listener
// does not rely on that. What stays true: no byte is handed over twice or lost, because
// ClientSocket::receive gives each read's bytes to exactly one call and takes the unfinished line
// out of the connection's LineAssembler as it does; an unfinished line due at a close or a silence
// waits for the calls still interpreting the chunks read before it (ConnectionState::tailMustWait,
// then SilenceQueue::dueNow); and a connection outlives every call given it, because its
// ConnectionState counts the calls under way and lets a released connection be freed
// (mayBeFreed) only once no call holds it. Connections are found by ids that are never reused,
// not by descriptor numbers.
//
// Boxes. A handler whose line asked for a box that its sender must wait for hands the rest of its
// chunk back (ClientSocket::holdBack), and that connection alone stops being read until resumeHeld
// is called for it, once the box is answered.
#pragma once

#include "base/unique_fd.h"
#include "signal/client_socket.h"
#include "signal/refusal_notes.h"
#include "signal/silence_queue.h"
#include "signal/tail_budget.h"
#include "text/sender_list.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>

class QSocketNotifier;
class Listener;

class ClientReadHandler
{
public:
    virtual ~ClientReadHandler() = default;
    // Called once per read event; its first step must be socket.receive() (asserted in debug
    // builds).
    virtual void clientRead(Listener& sender, ClientSocket& socket) = 0;
};

class FailureReporter
{
public:
    virtual ~FailureReporter() = default;
    // Whatever escaped the read handler or a receive; may run a box with an event loop.
    virtual void reportFailure(std::exception_ptr failure) = 0;
};

class Listener : public QObject, private ConnectionHost
{
    Q_OBJECT
public:
    Listener(ClientReadHandler& handler, FailureReporter& reporter, QObject* parent = nullptr);
    ~Listener() override;

    // The port setting, a 32-bit number whose low 16 bits are the TCP port (0: any free port). The
    // listener has no default of its own: the settings' is the one.
    void setPort(std::int32_t port) { m_port = port; }
    std::int32_t port() const { return m_port; }
    // The one IPv4 address to listen on (host byte order); 0, the default, is every interface.
    void setAddress(std::uint32_t address) { m_address = address; }
    // A connection from anyone else is closed as soon as it is accepted, before a byte of it is
    // read; standard error names its address, at most once a minute per address.
    void setSenders(SenderList senders) { m_senders = std::move(senders); }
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

    // The box that this connection waits for was answered: its lines held back are handed over, in
    // order, until one asks for a box again; then it is read again. Nothing when it does not wait.
    void resumeHeld(std::uint64_t id);
    // For the end of the run: hands over every line still waiting, those held back for boxes (each
    // connection's in order, unless a line asks for a box again) and then the unfinished ones.
    void takeWaitingLines();

    // Descriptors kept free for the program itself (a box, the log's reopening, the display, the
    // sound device): below this many, no connection is accepted and senders wait in the queue.
    static constexpr int kReservedDescriptors = 64;
    // The TCP port a port setting gives.
    static std::uint16_t tcpPort(std::int32_t setting)
    {
        return static_cast<std::uint16_t>(static_cast<std::uint32_t>(setting) & 0xFFFFu);
    }

private:
    void activate();
    void shutdown();
    void onAcceptable();
    void onReadable();
    void onSilence(std::uint64_t id);
    void refuse(std::uint32_t peer);
    void tellRefusalSummary();
    bool descriptorsToSpare();
    void pauseAccepting();
    void trimSoon();

    // ConnectionHost
    std::exception_ptr deliver(ClientSocket& socket) override;
    void report(std::exception_ptr failure) override;
    void stopWatching(ClientSocket& socket) override;
    void released(ClientSocket& socket) override;
    void waitForBox(ClientSocket& socket) override;
    void watchAgain(ClientSocket& socket) override;

    ClientReadHandler& m_handler;
    FailureReporter& m_reporter;
    std::int32_t m_port = 0;
    std::uint32_t m_address = 0;
    SenderList m_senders;
    RefusalNotes m_refusals;
    QTimer m_refusalSummary;
    UniqueFd m_socket;
    // Every connection sits in one epoll set behind one notifier, so a turn of the event loop
    // costs the same with ten connections or ten thousand, and pausing is one switch.
    UniqueFd m_epoll;
    QSocketNotifier* m_acceptNotifier = nullptr;
    QSocketNotifier* m_readNotifier = nullptr;
    QTimer m_acceptRetry;
    SilenceQueue m_silence;
    TailBudget m_tailBudget;
    // Gives the pages of unfinished lines back to the system once enough of them were freed.
    QTimer m_trim;
    // Descriptors open besides the connections, counted when listening began.
    int m_otherDescriptors = 0;
    // Open connections and closed ones not yet released, by id: ids grow, so this is the order
    // of acceptance.
    std::map<std::uint64_t, ClientSocket*> m_clients;
    std::uint64_t m_nextId = 1;
    std::unique_ptr<char[]> m_receiveBuffer;
    bool m_paused = false;
};
