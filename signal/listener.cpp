// SPDX-License-Identifier: MIT
#include "signal/listener.h"

#include "signal/socket_error.h"

#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <utility>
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
// Read events handled per turn of the event loop: the rest wait for the next turn, so painting
// and the X connection get their share under a flood.
constexpr int kEventsPerTurn = 64;
constexpr auto kSilence = std::chrono::milliseconds(ClientSocket::kSilenceMs);

} // namespace

ClientSocket::ClientSocket(Listener& listener, UniqueFd fd, std::uint64_t id)
    : QObject(&listener), m_listener(listener), m_fd(std::move(fd)), m_id(id)
{
}

ClientSocket::~ClientSocket() = default;

void ClientSocket::readNow(bool silent)
{
    if (m_released || !m_fd.valid())
        return;
    if (m_hasReady || m_failure) { // a handler that skipped its receive: give it another call
        handOver();
        return;
    }
    char* const buffer = m_listener.m_receiveBuffer.get();
    ssize_t n;
    do
        n = ::recv(m_fd.get(), buffer, kMaxReceive, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        // The unfinished line leaves the assembler here, so a nested call never sees it again.
        m_lines.beginReceive().append(buffer, static_cast<std::size_t>(n));
        m_ready = m_lines.finishReceive();
        m_hasReady = true;
        m_tailDue = false;
        m_tailAfterChunks = false; // the held tail went into this chunk
        m_listener.heard(*this, m_lines.hasTail());
        handOver();
    } else if (n == 0) {
        // The end of the stream is the close event, not a read event.
        closeNow();
        finishClose();
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (silent && m_lines.hasTail()) {
            if (m_chunksUnderWay > 0) {
                m_tailAfterChunks = true;
                return;
            }
            m_tailDue = true;
            handOver();
        }
    } else {
        m_failure = errno;
        handOver();
    }
}

void ClientSocket::handOver()
{
    ++m_callsUnderWay;
    m_listener.dispatchRead(*this);
    // A nested call may have released this connection; the outermost call lets it go.
    if (--m_callsUnderWay == 0 && m_released)
        deleteLater();
}

Chunk ClientSocket::receive()
{
    if (m_failure) {
        const int err = m_failure;
        m_failure = 0;
        closeNow(); // the unfinished line waits to be handed over after the close
        QMetaObject::invokeMethod(this, &ClientSocket::finishClose, Qt::QueuedConnection);
        throw ESocketError::fromErrno(err, "recv");
    }
    if (m_hasReady) {
        m_hasReady = false;
        return std::move(m_ready);
    }
    if (m_tailDue) {
        m_tailDue = false;
        return m_lines.takeTail();
    }
    return {};
}

void ClientSocket::closeNow()
{
    m_listener.forget(*this);
    m_fd.reset();
    m_tailDue = m_lines.hasTail();
}

void ClientSocket::finishClose()
{
    if (m_released)
        return;
    if (m_tailDue) {
        if (m_listener.readingPaused()) {
            m_listener.heard(*this, true); // the silence comes back here once reading resumes
            return;
        }
        if (m_chunksUnderWay > 0) {
            // The unfinished line was read after the lines of a call still waiting for its box, and
            // is handed over after them, not nested before the rest of them.
            m_tailAfterChunks = true;
            return;
        }
        handOver();
    }
    m_listener.release(*this);
}

Listener::Listener(ReadHandler& handler, std::function<void(std::exception_ptr)> reportFailure,
                   QObject* parent)
    : QObject(parent), m_handler(handler), m_reportFailure(std::move(reportFailure))
{
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(kAcceptRetryMs);
    connect(&m_acceptRetry, &QTimer::timeout, this, [this] {
        if (m_acceptNotifier)
            m_acceptNotifier->setEnabled(true);
    });
    m_silenceTimer.setSingleShot(true);
    m_silenceTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5% early
    connect(&m_silenceTimer, &QTimer::timeout, this, &Listener::onSilence);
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
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        throw ESocketError::cannotCreate();
    // Lets a restart bind while our old connections sit in TIME_WAIT; Linux still refuses a
    // port that another socket listens on.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(static_cast<std::uint32_t>(m_port) & 0xFFFFu));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        fd.reset();
        throw ESocketError::fromErrno(err, "bind");
    }
    if (::listen(fd.get(), kBacklog) != 0) {
        const int err = errno;
        fd.reset();
        throw ESocketError::fromErrno(err, "listen");
    }
    if (!m_receiveBuffer)
        m_receiveBuffer = std::make_unique<char[]>(kMaxReceive);
    m_epoll = std::move(epoll);
    m_socket = std::move(fd);
    m_readNotifier = new QSocketNotifier(m_epoll.get(), QSocketNotifier::Read, this);
    m_readNotifier->setEnabled(!m_paused);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &Listener::onReadable);
    m_acceptNotifier = new QSocketNotifier(m_socket.get(), QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &Listener::onAcceptable);
}

std::uint16_t Listener::localPort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (!m_socket.valid() || ::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

void Listener::onAcceptable()
{
    for (;;) {
        UniqueFd fd(::accept4(m_socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                m_acceptNotifier->setEnabled(false);
                m_acceptRetry.start();
            }
            return; // a failed accept is not reported
        }
        const std::uint64_t id = m_nextId++;
        epoll_event watch{};
        watch.events = EPOLLIN | EPOLLRDHUP;
        watch.data.u64 = id;
        if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd.get(), &watch) != 0)
            continue; // out of kernel memory for watches: the connection is closed unread
        auto* client = new ClientSocket(*this, std::move(fd), id);
        m_byId.emplace(id, client);
        m_clients.push_back(client);
        client->m_place = std::prev(m_clients.end());
    }
}

void Listener::onReadable()
{
    if (m_paused)
        return;
    epoll_event events[kEventsPerTurn];
    const int n = ::epoll_wait(m_epoll.get(), events, kEventsPerTurn, 0);
    for (int i = 0; i < n && !m_paused; ++i) {
        // A handler of an earlier event may have closed this connection: its id is gone then.
        const std::uint64_t id = events[i].data.u64; // a copy: epoll_event is packed
        const auto found = m_byId.find(id);
        if (found != m_byId.end())
            found->second->readNow(false);
    }
}

void Listener::dispatchRead(ClientSocket& socket)
{
    std::exception_ptr failure;
    ++socket.m_chunksUnderWay;
    try {
        m_handler.SerwerClientRead(*this, socket);
    } catch (...) {
        failure = std::current_exception();
    }
    if (--socket.m_chunksUnderWay == 0 && !socket.m_released && std::exchange(socket.m_tailAfterChunks, false))
        dueNow(socket);
    // Reported outside the catch: the report may run a box with an event loop of its own.
    if (failure && m_reportFailure)
        m_reportFailure(failure);
}

void Listener::forget(ClientSocket& socket)
{
    if (socket.m_fd.valid()) {
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, socket.m_fd.get(), nullptr);
        m_byId.erase(socket.m_id);
    }
    heard(socket, false);
}

void Listener::release(ClientSocket& socket)
{
    if (socket.m_released)
        return;
    socket.m_released = true;
    heard(socket, false);
    m_clients.erase(socket.m_place);
    if (socket.m_callsUnderWay == 0)
        socket.deleteLater();
}

void Listener::heard(ClientSocket& socket, bool hasTail)
{
    if (!hasTail) {
        if (socket.m_awaitingSilence) {
            m_silent.erase(socket.m_silencePlace);
            socket.m_awaitingSilence = false;
        }
        return;
    }
    socket.m_lastHeard = ClientSocket::Clock::now();
    if (socket.m_awaitingSilence) {
        m_silent.splice(m_silent.end(), m_silent, socket.m_silencePlace);
    } else {
        m_silent.push_back(&socket);
        socket.m_silencePlace = std::prev(m_silent.end());
        socket.m_awaitingSilence = true;
    }
    // A running timer is due for an older connection and re-arms itself from there.
    if (!m_silenceTimer.isActive() && !m_paused)
        armSilence();
}

void Listener::dueNow(ClientSocket& socket)
{
    heard(socket, false);
    socket.m_lastHeard = ClientSocket::Clock::now() - kSilence;
    m_silent.push_front(&socket);
    socket.m_silencePlace = m_silent.begin();
    socket.m_awaitingSilence = true;
    if (!m_paused)
        m_silenceTimer.start(0);
}

void Listener::armSilence()
{
    if (m_silent.empty()) {
        m_silenceTimer.stop();
        return;
    }
    const auto left = m_silent.front()->m_lastHeard + kSilence - ClientSocket::Clock::now();
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    m_silenceTimer.start(static_cast<int>(ms > 0 ? ms : 0));
}

void Listener::onSilence()
{
    if (m_paused)
        return; // unread bytes in the kernel may still finish the lines; resuming re-arms
    const auto now = ClientSocket::Clock::now();
    // One at a time: a handler may close, release or re-queue any connection.
    while (!m_silent.empty() && !m_paused) {
        ClientSocket* socket = m_silent.front();
        if (socket->m_lastHeard + kSilence > now)
            break;
        heard(*socket, false);
        if (socket->m_fd.valid())
            socket->readNow(true);
        else
            socket->finishClose();
    }
    if (!m_paused && !m_silenceTimer.isActive())
        armSilence();
}

void Listener::takeUnfinishedLines()
{
    // A handler may release any connection, so each is looked up again when its turn comes.
    std::vector<QPointer<ClientSocket>> waiting;
    for (ClientSocket* socket : m_clients)
        if (socket->m_lines.hasTail() || socket->m_tailDue)
            waiting.emplace_back(socket);
    for (const QPointer<ClientSocket>& socket : waiting) {
        if (!socket || socket->m_released || socket->m_chunksUnderWay > 0)
            continue;
        heard(*socket, false);
        socket->m_tailAfterChunks = false;
        const bool closed = !socket->m_fd.valid();
        socket->m_tailDue = socket->m_lines.hasTail();
        if (socket->m_tailDue)
            socket->handOver();
        if (closed && socket)
            release(*socket);
    }
}

void Listener::setReadingPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (m_readNotifier)
        m_readNotifier->setEnabled(!paused);
    if (paused)
        m_silenceTimer.stop();
    else
        armSilence();
}

void Listener::shutdown()
{
    while (!m_clients.empty()) {
        ClientSocket* client = m_clients.back();
        m_clients.pop_back();
        client->m_released = true;
        client->closeNow();
        client->m_tailDue = false; // nothing is read during shutdown
        if (client->m_callsUnderWay == 0)
            client->deleteLater();
    }
    m_silenceTimer.stop();
    m_acceptRetry.stop();
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    delete m_readNotifier;
    m_readNotifier = nullptr;
    m_socket.reset();
    m_epoll.reset();
}
