// SPDX-License-Identifier: MIT
#include "signal/client_socket.h"

#include "signal/silence_queue.h"
#include "signal/socket_calls.h"
#include "signal/socket_error.h"

#include <utility>

ClientSocket::ClientSocket(ConnectionHost& host, SilenceQueue& silence, UniqueFd fd, std::uint64_t id,
                           QObject* parent)
    : QObject(parent), m_host(host), m_silence(silence), m_fd(std::move(fd)), m_id(id)
{
}

ClientSocket::~ClientSocket() = default;

void ClientSocket::readNow(std::span<char> buffer)
{
    read(buffer, false);
}

void ClientSocket::silenceOver(std::span<char> buffer)
{
    if (m_fd.valid())
        read(buffer, true);
    else
        finishClose();
}

void ClientSocket::read(std::span<char> buffer, bool silent)
{
    if (m_released || !m_fd.valid())
        return;
    if (m_hasReady || m_failure) { // a handler that skipped its receive: give it another call
        handOver();
        return;
    }
    std::optional<std::size_t> got;
    try {
        got = net::receiveSome(m_fd.get(), buffer);
    } catch (const ESocketError&) {
        // Raised by the handler's own receive, once the connection is closed.
        m_failure = std::current_exception();
        handOver();
        return;
    }
    if (got && *got > 0) {
        // The unfinished line leaves the assembler here, so a nested call never sees it again.
        m_lines.beginReceive().append(buffer.data(), *got);
        m_ready = m_lines.finishReceive();
        m_hasReady = true;
        m_tailDue = false;
        m_tailAfterChunks = false; // the held tail went into this chunk
        if (m_lines.hasTail())
            m_silence.heard(m_id);
        else
            m_silence.forget(m_id);
        handOver();
    } else if (got) {
        // The end of the stream is the close event, not a read event.
        closeNow();
        finishClose();
    } else if (silent && m_lines.hasTail()) {
        if (m_chunksUnderWay > 0) {
            m_tailAfterChunks = true;
            return;
        }
        m_tailDue = true;
        handOver();
    }
}

void ClientSocket::handOver()
{
    ++m_callsUnderWay;
    ++m_chunksUnderWay;
    const std::exception_ptr failure = m_host.deliver(*this);
    if (--m_chunksUnderWay == 0 && !m_released && std::exchange(m_tailAfterChunks, false))
        m_silence.dueNow(m_id);
    // Reported once the chunk is done: the report may run a box with an event loop of its own.
    if (failure)
        m_host.report(failure);
    // A nested call may have released this connection; the outermost call lets it go.
    if (--m_callsUnderWay == 0 && m_released)
        deleteLater();
}

Chunk ClientSocket::receive()
{
    if (m_failure) {
        const std::exception_ptr failure = std::exchange(m_failure, nullptr);
        closeNow(); // the unfinished line waits to be handed over after the close
        QMetaObject::invokeMethod(this, &ClientSocket::finishClose, Qt::QueuedConnection);
        std::rethrow_exception(failure);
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
    if (m_fd.valid())
        m_host.stopWatching(*this);
    m_silence.forget(m_id);
    m_fd.reset();
    m_tailDue = m_lines.hasTail();
}

void ClientSocket::finishClose()
{
    if (m_released)
        return;
    if (m_tailDue) {
        if (m_silence.paused()) {
            m_silence.heard(m_id); // the silence comes back here once reading resumes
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
    release();
}

void ClientSocket::release()
{
    if (m_released)
        return;
    m_released = true;
    m_silence.forget(m_id);
    m_host.released(*this);
    if (m_callsUnderWay == 0)
        deleteLater();
}

void ClientSocket::takeUnfinishedLine()
{
    if (m_released || m_chunksUnderWay > 0)
        return;
    m_silence.forget(m_id);
    m_tailAfterChunks = false;
    const bool closed = !m_fd.valid();
    m_tailDue = m_lines.hasTail();
    if (m_tailDue)
        handOver();
    if (closed)
        release();
}

void ClientSocket::shutDown()
{
    m_released = true;
    closeNow();
    m_tailDue = false; // nothing is read during shutdown
    if (m_callsUnderWay == 0)
        deleteLater();
}
