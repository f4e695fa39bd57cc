// SPDX-License-Identifier: MIT
#include "signal/listener.h"

#include "signal/socket_calls.h"
#include "signal/socket_error.h"
#include "text/fingerprint_list.h"

#include <QSocketNotifier>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/epoll.h>

#include <vector>

namespace {

// Linux drops what overflows the listen queue (a SYN, or with SYN cookies a connection the sender
// believes made, data and all) instead of refusing it: the queue must take a burst of senders.
constexpr int kBacklog = SOMAXCONN;
// Out of descriptors: the pending connection stays queued, so watching it again at once
// would spin; look again a little later.
constexpr int kAcceptRetryMs = 100;
// A receive takes at most this much; the rest stays in the kernel and makes the next read event at
// once. Taking everything ready let one read of a fast sender grow to tens of MiB (the kernel's
// receive buffer autotunes that far) and the process's peak memory with it.
constexpr std::size_t kMaxReceive = 256 * 1024;
// What the connections ready in one turn share: each reads its part of this, but never less than
// the least, so a line from anyone waits for a few turns of this much at most, while a lone sender
// still reads in big steps. A turn of start markers (8 bytes of log for each byte read) costs most.
constexpr std::size_t kTurnBytes = 512 * 1024;
constexpr std::size_t kLeastReceive = 16 * 1024;
// Read events handled per turn of the event loop: the rest wait for the next turn, so painting
// and the X connection get their share under a flood.
constexpr int kEventsPerTurn = 64;
// Handshakes under way at once on a TLS port: some 35 MiB of the library's state at the most.
constexpr std::size_t kMostHandshakes = 1024;
// A connection that waited for a box is read at the end for at most this many reads, so that a
// sender who keeps writing cannot hold the end up.
constexpr int kMostReadsAtTheEnd = 64;
// Freed lines are handed back to the system a little later, in one go rather than at every close.
constexpr int kTrimDelayMs = 1000;

} // namespace

Listener::Listener(LineHandler& handler, QObject* parent, SilenceQueue::Now now)
    : QObject(parent), m_handler(handler), m_silence(
                                               std::chrono::milliseconds(ClientSocket::kSilenceMs),
                                               [this](std::uint64_t id) { onSilence(id); }, std::move(now))
{
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(kAcceptRetryMs);
    connect(&m_acceptRetry, &QTimer::timeout, this, [this] {
        if (m_acceptNotifier)
            m_acceptNotifier->setEnabled(true);
    });
    m_refusalSummary.setSingleShot(true);
    connect(&m_refusalSummary, &QTimer::timeout, this, &Listener::tellRefusalSummary);
    m_trim.setSingleShot(true);
    m_trim.setInterval(kTrimDelayMs);
    connect(&m_trim, &QTimer::timeout, this, [] { ::malloc_trim(0); });
}

Listener::~Listener()
{
    shutdown();
}

void Listener::setActive(bool active)
{
    if (active && !m_socket.valid())
        activate();
    else if (!active)
        shutdown();
}

void Listener::activate()
{
    ReadWatch watch;
    watch.open();
    UniqueFd fd = net::listenTcp(m_address, tcpPort(m_port), kBacklog);
    if (!m_receiveBuffer)
        m_receiveBuffer =
            std::make_unique_for_overwrite<char[]>(kMaxReceive); // untouched pages until a read needs them
    m_watch = std::move(watch);
    m_socket = std::move(fd);
    m_readNotifier = new QSocketNotifier(m_watch.descriptor(), QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(!m_paused);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Listener::onReadable);
    m_acceptNotifier = new QSocketNotifier(m_socket.get(), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &Listener::onAcceptable);
    m_descriptors.start(m_clients.size());
}

void Listener::pauseAccepting()
{
    // The pending connections stay queued; look again a little later.
    m_acceptNotifier->setEnabled(false);
    m_acceptRetry.start();
}

std::uint16_t Listener::localPort() const
{
    return m_socket.valid() ? net::localPort(m_socket.get()) : 0;
}

void Listener::onAcceptable()
{
    for (;;) {
        if (!m_descriptors.toSpare(m_clients.size())) {
            pauseAccepting();
            return;
        }
        // A handshake holds the library's whole state, some 30 KiB, until it ends: a storm of them is
        // let in a part at a time, the rest waiting in the kernel's queue a moment longer.
        if (m_tls && m_handshakes >= kMostHandshakes) {
            pauseAccepting();
            return;
        }
        net::Accepted client = net::acceptClient(m_socket.get());
        if (!client.fd.valid()) {
            const int err = client.error;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
                pauseAccepting();
            return; // a failed accept is not reported
        }
        if (!m_senders.allows(client.peer)) {
            refuse(client.peer);
            continue; // closed with `client`, unread
        }
        const std::uint64_t id = m_nextId++;
        if (!m_watch.add(client.fd.get(), id))
            continue; // out of kernel memory for watches: the connection is closed unread
        m_clients.emplace(id, std::make_unique<ClientSocket>(m_handler, m_watch, m_silence, m_tailBudget,
                                                             std::move(client.fd), id, m_tls, client.peer));
        if (m_tls)
            ++m_handshakes;
    }
}

namespace {

std::string addressText(std::uint32_t peer)
{
    in_addr addr{htonl(peer)};
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

} // namespace

void Listener::setTls(const TlsContext* tls)
{
    m_tls = tls;
    if (tls && m_nextId < (std::uint64_t{1} << 63))
        m_nextId = std::uint64_t{1} << 63;
}

void Listener::refuse(std::uint32_t peer)
{
    tellRefusal(peer, "Listener: refused a connection from " + addressText(peer) + ", which nadawcy does not list");
}

void Listener::refuseTls(const ClientSocket& client)
{
    const auto& seen = client.refusedFingerprint();
    tellRefusal(client.peer(), "Listener: refused a TLS connection from " + addressText(client.peer()) + ": " +
                                   client.refusal() + "; the certificate it showed: " +
                                   (seen ? fingerprintText(*seen) : std::string("none")));
}

void Listener::tellRefusal(std::uint32_t peer, const std::string& line)
{
    const auto now = RefusalNotes::Clock::now();
    tellRefusalSummary();
    if (!m_refusals.shouldTell(peer, now)) {
        if (const auto due = m_refusals.summaryDue(); due && !m_refusalSummary.isActive())
            m_refusalSummary.start(std::chrono::ceil<std::chrono::milliseconds>(*due - now));
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void Listener::tellRefusalSummary()
{
    const auto now = RefusalNotes::Clock::now();
    if (const auto summary = m_refusals.takeSummary(now)) {
        m_refusalSummary.stop();
        std::fprintf(stderr, "Listener: %s\n", summaryText(*summary).c_str());
    } else if (const auto due = m_refusals.summaryDue(); due && !m_refusalSummary.isActive() && *due > now) {
        m_refusalSummary.start(std::chrono::ceil<std::chrono::milliseconds>(*due - now)); // woke early
    }
}

void Listener::onReadable()
{
    if (m_paused)
        return;
    epoll_event events[kEventsPerTurn];
    const int n = m_watch.ready(events);
    const std::size_t share =
        n > 0 ? std::clamp(kTurnBytes / static_cast<std::size_t>(n), kLeastReceive, kMaxReceive)
              : kMaxReceive;
    const std::span<char> buffer(m_receiveBuffer.get(), share);
    for (int i = 0; i < n && !m_paused; ++i) {
        const std::uint64_t id = events[i].data.u64; // a copy: epoll_event is packed
        const auto found = m_clients.find(id);
        if (found != m_clients.end()) {
            found->second->readNow(buffer);
            settle(found);
        }
    }
    trimSoon();
}

void Listener::trimSoon()
{
    if (m_tailBudget.takeTrimDue() && !m_trim.isActive())
        m_trim.start();
}

void Listener::settle(Clients::iterator client)
{
    if (client->second->leftHandshake())
        --m_handshakes;
    if (!client->second->released())
        return;
    if (!client->second->refusal().empty())
        refuseTls(*client->second);
    m_clients.erase(client);
    trimSoon();
}

void Listener::onSilence(std::uint64_t id)
{
    const auto found = m_clients.find(id);
    if (found == m_clients.end())
        return;
    found->second->silenceOver(std::span<char>(m_receiveBuffer.get(), kMaxReceive));
    settle(found);
}

void Listener::resume(std::uint64_t id)
{
    const auto found = m_clients.find(id);
    if (found == m_clients.end())
        return;
    found->second->resume();
    settle(found);
}

void Listener::takeWaitingLines()
{
    std::vector<std::uint64_t> held;
    for (const auto& [id, socket] : m_clients)
        if (socket->held())
            held.push_back(id);
    const std::span<char> buffer(m_receiveBuffer.get(), kMaxReceive);
    for (const std::uint64_t id : held) {
        resume(id);
        // What its sender wrote while it waited is in the kernel still: that is waiting too.
        for (int reads = 0; reads < kMostReadsAtTheEnd; ++reads) {
            const auto found = m_clients.find(id);
            if (found == m_clients.end() || found->second->held())
                break;
            const bool more = found->second->readNow(buffer);
            settle(found);
            if (!more)
                break;
        }
    }
    takeUnfinishedLines();
}

void Listener::takeUnfinishedLines()
{
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        const auto next = std::next(it);
        if (it->second->hasUnfinishedLine()) {
            it->second->takeUnfinishedLine();
            settle(it);
        }
        it = next;
    }
}

void Listener::setReadingPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (m_readNotifier)
        m_readNotifier->setEnabled(!paused);
    m_silence.setPaused(paused);
}

void Listener::shutdown()
{
    while (!m_clients.empty()) {
        const auto newest = std::prev(m_clients.end());
        newest->second->shutDown();
        m_clients.erase(newest);
    }
    m_handshakes = 0;
    m_acceptRetry.stop();
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    delete m_readNotifier;
    m_readNotifier = nullptr;
    m_socket.reset();
    m_watch.close();
}
