// SPDX-License-Identifier: MIT
#include "signal/listener.h"

#include "base/retry_on_eintr.h"
#include "signal/socket_calls.h"
#include "signal/socket_error.h"

#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>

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
// A connection that waited for a box is read at the end for at most this many reads, so that a
// sender who keeps writing cannot hold the end up.
constexpr int kMostReadsAtTheEnd = 64;
// Freed lines are handed back to the system a little later, in one go rather than at every close.
constexpr int kTrimDelayMs = 1000;

// The descriptors this process has open, or -1 when they cannot be counted (none left to look).
int countOpenDescriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = -3; // ".", ".." and the directory's own descriptor
    while (::readdir(dir))
        ++count;
    ::closedir(dir);
    return count;
}

} // namespace

Listener::Listener(ClientReadHandler& handler, FailureReporter& reporter, QObject* parent)
    : QObject(parent), m_handler(handler), m_reporter(reporter),
      m_silence(std::chrono::milliseconds(ClientSocket::kSilenceMs),
                [this](std::uint64_t id) { onSilence(id); })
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
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll.valid())
        throw ESocketError::cannotCreate();
    UniqueFd fd = net::listenTcp(m_address, tcpPort(m_port), kBacklog);
    if (!m_receiveBuffer)
        m_receiveBuffer = std::make_unique_for_overwrite<char[]>(kMaxReceive); // untouched pages until a read needs them
    m_epoll = std::move(epoll);
    m_socket = std::move(fd);
    m_readNotifier = new QSocketNotifier(m_epoll.get(), QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(!m_paused);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Listener::onReadable);
    m_acceptNotifier = new QSocketNotifier(m_socket.get(), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &Listener::onAcceptable);
    m_otherDescriptors = std::max(0, countOpenDescriptors() - static_cast<int>(m_clients.size()));
}

bool Listener::descriptorsToSpare()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    const long max = static_cast<long>(limit.rlim_cur);
    const long estimate = m_otherDescriptors + static_cast<long>(m_clients.size());
    if (max - estimate > 2 * kReservedDescriptors)
        return true;
    // Near the limit: count exactly, since the program's own descriptors come and go.
    const int open = countOpenDescriptors();
    if (open < 0)
        return false;
    m_otherDescriptors = std::max(0, open - static_cast<int>(m_clients.size()));
    return max - open >= kReservedDescriptors;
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
        if (!descriptorsToSpare()) {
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
        epoll_event watch{};
        watch.events = EPOLLIN | EPOLLRDHUP;
        watch.data.u64 = id;
        if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, client.fd.get(), &watch) != 0)
            continue; // out of kernel memory for watches: the connection is closed unread
        m_clients.emplace(id,
                          new ClientSocket(*this, m_silence, m_tailBudget, std::move(client.fd), id, this));
    }
}

void Listener::refuse(std::uint32_t peer)
{
    const auto now = RefusalNotes::Clock::now();
    tellRefusalSummary();
    if (!m_refusals.shouldTell(peer, now)) {
        if (const auto due = m_refusals.summaryDue(); due && !m_refusalSummary.isActive())
            m_refusalSummary.start(std::chrono::ceil<std::chrono::milliseconds>(*due - now));
        return;
    }
    in_addr addr{htonl(peer)};
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &addr, text, sizeof text);
    std::fprintf(stderr, "Listener: refused a connection from %s, which nadawcy does not list\n", text);
}

void Listener::tellRefusalSummary()
{
    const auto now = RefusalNotes::Clock::now();
    if (const auto summary = m_refusals.takeSummary(now)) {
        m_refusalSummary.stop();
        std::fprintf(stderr, "Listener: %s\n", summaryText(*summary).c_str());
    } else if (const auto due = m_refusals.summaryDue();
               due && !m_refusalSummary.isActive() && *due > now) {
        m_refusalSummary.start(std::chrono::ceil<std::chrono::milliseconds>(*due - now)); // woke early
    }
}

void Listener::onReadable()
{
    if (m_paused)
        return;
    epoll_event events[kEventsPerTurn];
    const int n = retryOnEintr([&] { return ::epoll_wait(m_epoll.get(), events, kEventsPerTurn, 0); });
    const std::size_t share =
        n > 0 ? std::clamp(kTurnBytes / static_cast<std::size_t>(n), kLeastReceive, kMaxReceive) : kMaxReceive;
    const std::span<char> buffer(m_receiveBuffer.get(), share);
    for (int i = 0; i < n && !m_paused; ++i) {
        // A handler of an earlier event may have closed or released this connection.
        const std::uint64_t id = events[i].data.u64; // a copy: epoll_event is packed
        const auto found = m_clients.find(id);
        if (found != m_clients.end())
            found->second->readNow(buffer);
    }
    trimSoon();
}

void Listener::trimSoon()
{
    if (m_tailBudget.takeTrimDue() && !m_trim.isActive())
        m_trim.start();
}

void Listener::onSilence(std::uint64_t id)
{
    const auto found = m_clients.find(id);
    if (found != m_clients.end())
        found->second->silenceOver(std::span<char>(m_receiveBuffer.get(), kMaxReceive));
}

std::exception_ptr Listener::deliver(ClientSocket& socket)
{
    try {
        m_handler.clientRead(*this, socket);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void Listener::report(std::exception_ptr failure)
{
    m_reporter.reportFailure(failure);
}

void Listener::stopWatching(ClientSocket& socket)
{
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, socket.descriptor(), nullptr);
}

void Listener::released(ClientSocket& socket)
{
    m_clients.erase(socket.id());
    trimSoon();
}

void Listener::waitForBox(ClientSocket& socket)
{
    if (socket.descriptor() >= 0)
        stopWatching(socket); // a hang-up would still be reported, over and over, if merely muted
}

void Listener::watchAgain(ClientSocket& socket)
{
    epoll_event watch{};
    watch.events = EPOLLIN | EPOLLRDHUP;
    watch.data.u64 = socket.id();
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, socket.descriptor(), &watch);
}

void Listener::resumeHeld(std::uint64_t id)
{
    const auto found = m_clients.find(id);
    if (found != m_clients.end() && found->second->held())
        found->second->resumeHeld();
}

void Listener::takeWaitingLines()
{
    // A handler may release any connection, so each is looked up again when its turn comes.
    std::vector<std::uint64_t> held;
    for (const auto& [id, socket] : m_clients)
        if (socket->held())
            held.push_back(id);
    const std::span<char> buffer(m_receiveBuffer.get(), kMaxReceive);
    for (const std::uint64_t id : held) {
        resumeHeld(id);
        // What its sender wrote while it waited is in the kernel still: that is waiting too.
        for (int reads = 0; reads < kMostReadsAtTheEnd; ++reads) {
            const auto found = m_clients.find(id);
            if (found == m_clients.end() || found->second->held() || !found->second->readNow(buffer))
                break;
        }
    }
    takeUnfinishedLines();
}

void Listener::takeUnfinishedLines()
{
    // A handler may release any connection, so each is looked up again when its turn comes.
    std::vector<QPointer<ClientSocket>> waiting;
    for (const auto& [id, socket] : m_clients)
        if (socket->hasUnfinishedLine())
            waiting.emplace_back(socket);
    for (const QPointer<ClientSocket>& socket : waiting)
        if (socket)
            socket->takeUnfinishedLine();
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
        ClientSocket* client = newest->second;
        m_clients.erase(newest);
        client->shutDown();
    }
    m_acceptRetry.stop();
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    delete m_readNotifier;
    m_readNotifier = nullptr;
    m_socket.reset();
    m_epoll.reset();
}
