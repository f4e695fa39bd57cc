// SPDX-License-Identifier: MIT
// The TCP listener: IPv4, driven by the Qt event loop on the GUI thread.
//
// The road of a line: a read event makes one connection read; the connection cuts its bytes into
// lines and hands them to the LineHandler, which says how many it took. A connection whose handler
// holds it back keeps the rest itself and is not read until resume() is called for it; every other
// connection goes on. Connections are found by ids that are never reused, not by descriptor numbers.
#pragma once

#include "base/unique_fd.h"
#include "signal/client_socket.h"
#include "signal/descriptor_budget.h"
#include "signal/read_watch.h"
#include "signal/refusal_notes.h"
#include "signal/silence_queue.h"
#include "signal/tail_budget.h"
#include "text/sender_list.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>

class QSocketNotifier;

class Listener : public QObject
{
    Q_OBJECT
public:
    // `now` is the clock of the senders' silences; tests pass their own and call takeDueSilences.
    explicit Listener(LineHandler& handler, QObject* parent = nullptr,
                      SilenceQueue::Now now = SilenceQueue::Clock::now);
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
    // Every connection read through TLS with this context (which outlives the listener), once its
    // handshake admits it; a refused one is named on standard error as refused addresses are. The
    // ids of such a listener's connections start at 2^63, apart from a plain listener's. Before
    // setActive.
    void setTls(const TlsContext* tls);
    // True: listen on the port's low 16 bits (raises ESocketError). False: close every
    // connection, newest first, then the listening socket; nothing more is read.
    void setActive(bool active);
    bool active() const { return m_socket.valid(); }
    std::uint16_t localPort() const;
    std::size_t connectionCount() const { return m_clients.size(); }

    // Hands every unfinished line already read to the handler now, as a whole line, instead of
    // after its sender's silence: bytes taken before a close reach the log before it closes.
    void takeUnfinishedLines();

    // While paused no connection is read: data waits in the kernel and senders feel it.
    void setReadingPaused(bool paused);
    bool readingPaused() const { return m_paused; }

    // The handler lets a connection it held go on: its lines held back are handed over, in order,
    // until it is held again; then it is read again. Nothing when it is not held.
    void resume(std::uint64_t id);
    // For the end of the run: hands over every line still waiting, those held back (each
    // connection's in order, unless the handler holds it again), what their senders wrote
    // meanwhile, and then the unfinished ones.
    void takeWaitingLines();

    // The silence timer's work, for a test that moved its clock.
    void takeDueSilences() { m_silence.takeDue(); }

    // The TCP port a port setting gives.
    static std::uint16_t tcpPort(std::int32_t setting)
    {
        return static_cast<std::uint16_t>(static_cast<std::uint32_t>(setting) & 0xFFFFu);
    }

private:
    using Clients = std::map<std::uint64_t, std::unique_ptr<ClientSocket>>;

    void activate();
    void shutdown();
    void onAcceptable();
    void onReadable();
    void onSilence(std::uint64_t id);
    void refuse(std::uint32_t peer);
    void refuseTls(const ClientSocket& client);
    // The line, unless this address was named within the minute.
    void tellRefusal(std::uint32_t peer, const std::string& line);
    void tellRefusalSummary();
    void pauseAccepting();
    // Deletes the connection once it is released.
    void settle(Clients::iterator client);
    void trimSoon();

    LineHandler& m_handler;
    std::int32_t m_port = 0;
    std::uint32_t m_address = 0;
    SenderList m_senders;
    const TlsContext* m_tls = nullptr;
    std::size_t m_handshakes = 0; // TLS connections whose handshake is not over
    RefusalNotes m_refusals;
    QTimer m_refusalSummary;
    UniqueFd m_socket;
    ReadWatch m_watch;
    QSocketNotifier* m_acceptNotifier = nullptr;
    QSocketNotifier* m_readNotifier = nullptr;
    QTimer m_acceptRetry;
    SilenceQueue m_silence;
    TailBudget m_tailBudget;
    DescriptorBudget m_descriptors;
    // Gives the pages of unfinished lines back to the system once enough of them were freed.
    QTimer m_trim;
    // By id: ids grow, so this is the order of acceptance.
    Clients m_clients;
    std::uint64_t m_nextId = 1;
    std::unique_ptr<char[]> m_receiveBuffer;
    bool m_paused = false;
};
