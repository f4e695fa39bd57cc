// SPDX-License-Identifier: MIT
#include "signal/listener.h"

#include "signal/socket_error.h"

#include <QSocketNotifier>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr int kBacklog = 5;
// Out of descriptors: the pending connection stays queued, so watching it again at once
// would spin; look again a little later.
constexpr int kAcceptRetryMs = 100;
// A receive takes at most this much; the rest stays in the kernel and makes the next read event at
// once. Taking everything ready let one read of a fast sender grow to tens of MiB (the kernel's
// receive buffer autotunes that far) and the process's peak memory with it.
constexpr int kMaxReceive = 256 * 1024;

int bytesReady(int fd)
{
    int ready = 0;
    if (::ioctl(fd, FIONREAD, &ready) != 0 || ready < 0)
        return 0;
    return ready;
}

} // namespace

ClientSocket::ClientSocket(Listener& listener, UniqueFd fd)
    : QObject(&listener), m_listener(listener), m_fd(std::move(fd))
{
    m_notifier = new QSocketNotifier(m_fd.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ClientSocket::onReadable);
    m_silence.setSingleShot(true);
    m_silence.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5% early
    m_silence.setInterval(kSilenceMs);
    connect(&m_silence, &QTimer::timeout, this, &ClientSocket::onSilence);
}

ClientSocket::~ClientSocket() = default;

void ClientSocket::setWatching(bool on)
{
    if (m_notifier && m_fd.valid())
        m_notifier->setEnabled(on);
}

bool ClientSocket::senderFinished() const
{
    pollfd p{m_fd.get(), POLLIN | POLLRDHUP, 0};
    // poll, unlike a peeking recv, leaves a pending error for the receive to report.
    if (::poll(&p, 1, 0) != 1 || (p.revents & POLLERR) || !(p.revents & (POLLRDHUP | POLLHUP)))
        return false;
    // Counted after the end was seen, so no byte sent before the end is left behind.
    return bytesReady(m_fd.get()) == 0;
}

void ClientSocket::onReadable()
{
    if (!m_fd.valid())
        return;
    if (senderFinished()) {
        // The end of the stream is the close event, not a read event: the notifier would
        // otherwise report it again and again.
        closeNow();
        finishClose();
        return;
    }
    handOver();
}

void ClientSocket::onSilence()
{
    if (m_released)
        return;
    if (m_listener.readingPaused()) {
        m_silence.start(); // unread bytes in the kernel may still finish the line
        return;
    }
    if (!m_fd.valid()) {
        finishClose();
        return;
    }
    if (!m_lines.hasTail())
        return;
    m_tailDue = true;
    handOver();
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
    if (!m_fd.valid()) {
        if (!m_tailDue)
            return {};
        m_tailDue = false;
        return m_lines.takeTail();
    }
    const int ready = std::min(bytesReady(m_fd.get()), kMaxReceive);
    if (ready == 0 && m_tailDue) {
        m_tailDue = false;
        return m_lines.takeTail();
    }
    m_tailDue = false;
    // The unfinished line leaves the assembler here, so a nested call never sees it again.
    std::string& bytes = m_lines.beginReceive();
    const std::size_t kept = bytes.size();
    bytes.resize(kept + static_cast<std::size_t>(ready));
    ssize_t n;
    do
        n = ::recv(m_fd.get(), bytes.data() + kept, static_cast<std::size_t>(ready), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        const int err = errno;
        bytes.resize(kept);
        m_lines.finishReceive(); // the unfinished line waits to be handed over after the close
        closeNow();
        QMetaObject::invokeMethod(this, &ClientSocket::finishClose, Qt::QueuedConnection);
        throw ESocketError::fromErrno(err, "recv");
    }
    bytes.resize(kept + static_cast<std::size_t>(n > 0 ? n : 0));
    Chunk chunk = m_lines.finishReceive();
    if (m_lines.hasTail())
        m_silence.start();
    else
        m_silence.stop();
    return chunk;
}

void ClientSocket::closeNow()
{
    m_silence.stop();
    if (m_notifier) {
        // Kept, disabled, until the connection goes: this may run inside its own signal.
        m_notifier->setEnabled(false);
        m_notifier = nullptr;
    }
    m_fd.reset();
    m_tailDue = m_lines.hasTail();
}

void ClientSocket::finishClose()
{
    if (m_released)
        return;
    if (m_tailDue) {
        if (m_listener.readingPaused()) {
            m_silence.start(); // onSilence comes back here once reading resumes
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
    m_socket = std::move(fd);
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
        const int fd = ::accept4(m_socket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                m_acceptNotifier->setEnabled(false);
                m_acceptRetry.start();
            }
            return; // a failed accept is not reported
        }
        auto* client = new ClientSocket(*this, UniqueFd(fd));
        m_clients.push_back(client);
        client->m_place = std::prev(m_clients.end());
        if (m_paused)
            client->setWatching(false);
    }
}

void Listener::dispatchRead(ClientSocket& socket)
{
    std::exception_ptr failure;
    try {
        m_handler.SerwerClientRead(*this, socket);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reported outside the catch: the report may run a box with an event loop of its own.
    if (failure && m_reportFailure)
        m_reportFailure(failure);
}

void Listener::release(ClientSocket& socket)
{
    if (socket.m_released)
        return;
    socket.m_released = true;
    m_clients.erase(socket.m_place);
    if (socket.m_callsUnderWay == 0)
        socket.deleteLater();
}

void Listener::setReadingPaused(bool paused)
{
    if (paused == m_paused)
        return;
    m_paused = paused;
    for (ClientSocket* client : m_clients)
        client->setWatching(!paused);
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
    m_acceptRetry.stop();
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    m_socket.reset();
}
