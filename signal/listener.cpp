// SPDX-License-Identifier: MIT
#include "signal/listener.h"

#include "signal/socket_error.h"

#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr int kBacklog = 5;
// Out of descriptors: the pending connection stays queued, so watching it again at once
// would spin; look again a little later.
constexpr int kAcceptRetryMs = 100;

} // namespace

ClientSocket::ClientSocket(Listener& listener, UniqueFd fd) : m_listener(listener), m_fd(std::move(fd))
{
    m_notifier = new QSocketNotifier(m_fd.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ClientSocket::onReadable);
    m_silence.setSingleShot(true);
    m_silence.setInterval(kSilenceMs);
    connect(&m_silence, &QTimer::timeout, this, &ClientSocket::onSilence);
}

ClientSocket::~ClientSocket() = default;

void ClientSocket::setWatching(bool on)
{
    if (m_notifier)
        m_notifier->setEnabled(on && m_fd.valid());
}

void ClientSocket::onReadable()
{
    int ready = 0;
    ::ioctl(m_fd.get(), FIONREAD, &ready);
    if (ready == 0) {
        // Readable with nothing to read is the end of the sender's stream: the close event.
        char probe;
        ssize_t n;
        do
            n = ::recv(m_fd.get(), &probe, 1, MSG_PEEK);
        while (n < 0 && errno == EINTR);
        if (n == 0) {
            closeNow();
            finishClose();
            return;
        }
    }
    m_listener.dispatchRead(*this);
}

void ClientSocket::onSilence()
{
    if (!m_lines.hasTail() || !m_fd.valid())
        return;
    if (m_listener.readingPaused()) {
        m_silence.start(); // the unread bytes in the kernel may still finish this line
        return;
    }
    m_tailDue = true;
    m_listener.dispatchRead(*this);
}

Chunk ClientSocket::receive()
{
    if (!m_fd.valid() || m_released) {
        if (!m_tailDue)
            return {};
        m_tailDue = false;
        return m_lines.takeTail();
    }
    int ready = 0;
    ::ioctl(m_fd.get(), FIONREAD, &ready);
    if (ready <= 0 && m_tailDue) {
        m_tailDue = false;
        m_silence.stop();
        return m_lines.takeTail();
    }
    m_tailDue = false;
    std::string& buf = m_lines.beginReceive();
    const std::size_t kept = buf.size();
    buf.resize(kept + static_cast<std::size_t>(ready > 0 ? ready : 0));
    ssize_t n;
    do
        n = ::recv(m_fd.get(), buf.data() + kept, static_cast<std::size_t>(ready > 0 ? ready : 0), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        const int err = errno;
        buf.resize(kept);
        m_lines.finishReceive(); // puts the unfinished line back
        closeNow();
        QMetaObject::invokeMethod(this, &ClientSocket::finishClose, Qt::QueuedConnection);
        throw ESocketError::fromErrno(err, "recv");
    }
    buf.resize(kept + static_cast<std::size_t>(n > 0 ? n : 0));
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
        m_notifier->setEnabled(false);
        delete m_notifier;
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
        // Take the line the sender left unfinished before letting go of the connection.
        m_listener.dispatchRead(*this);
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
    // Lets a restart bind while old connections sit in TIME_WAIT; Linux still refuses a port
    // that another socket listens on.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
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
    sockaddr_in addr {};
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
    try {
        m_handler.SerwerClientRead(*this, socket);
    } catch (...) {
        if (m_reportFailure)
            m_reportFailure(std::current_exception());
    }
}

void Listener::release(ClientSocket& socket)
{
    if (socket.m_released)
        return;
    socket.m_released = true;
    m_clients.erase(socket.m_place);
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
        delete client;
    }
    m_acceptRetry.stop();
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    m_socket.reset();
}
