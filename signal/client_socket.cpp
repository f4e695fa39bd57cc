// SPDX-License-Identifier: MIT
#include "signal/client_socket.h"

#include "signal/silence_queue.h"
#include "signal/socket_calls.h"
#include "signal/socket_error.h"
#include "signal/tail_budget.h"

#include <cstdio>
#include <new>
#include <utility>

namespace {

bool isOutOfMemory(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

ClientSocket::ClientSocket(ConnectionHost& host, SilenceQueue& silence, TailBudget& budget, UniqueFd fd,
                           std::uint64_t id, QObject* parent)
    : QObject(parent), m_host(host), m_silence(silence), m_budget(budget), m_fd(std::move(fd)), m_id(id)
{
}

ClientSocket::~ClientSocket()
{
    m_budget.recharge(m_charged, 0);
}

void ClientSocket::enter(Life next)
{
    Q_ASSERT(static_cast<int>(next) == static_cast<int>(m_life) + 1);
    m_life = next;
}

void ClientSocket::readNow(std::span<char> buffer)
{
    read(buffer, false);
}

void ClientSocket::silenceOver(std::span<char> buffer)
{
    if (m_life == Life::Open)
        read(buffer, true);
    else
        finishClose();
}

void ClientSocket::read(std::span<char> buffer, bool silent)
{
    // Lines held back come first; the connection is watched again after them.
    if (m_life != Life::Open || !m_held.empty() || m_resuming)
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
        try {
            const std::size_t room = m_budget.roomFor(m_charged);
            m_lines.beginReceive().append(buffer.data(), *got);
            m_ready = m_lines.finishReceive(room);
        } catch (const std::bad_alloc&) {
            dropForLackOfMemory();
            return;
        }
        m_budget.recharge(m_charged, m_lines.tailCapacity());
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
    // The handler takes what was read with receive() before anything else; one that did not would
    // get another call at the next read event, but that is a fault of the handler.
    Q_ASSERT(!m_hasReady && !m_failure);
    if (!m_held.empty())
        m_host.waitForBox(*this);
    if (--m_chunksUnderWay == 0 && m_life != Life::Released && m_held.empty() && !m_resuming &&
        std::exchange(m_tailAfterChunks, false))
        m_silence.dueNow(m_id);
    // Reported once the chunk is done: the report may run a box with an event loop of its own.
    // Without memory there is no box either: the connection that needed it goes.
    if (failure && isOutOfMemory(failure))
        dropForLackOfMemory();
    else if (failure)
        m_host.report(failure);
    // A nested call may have released this connection; the outermost call lets it go.
    if (--m_callsUnderWay == 0 && m_life == Life::Released && m_held.empty() && !m_resuming)
        deleteLater();
}

void ClientSocket::holdBack(Chunk rest)
{
    // In front: a rest held by a nested call came from a later chunk than this one.
    m_held.insert(m_held.begin(), std::move(rest));
    m_silence.forget(m_id);
}

bool ClientSocket::resumeHeld()
{
    m_resuming = true;
    while (!m_held.empty()) {
        m_ready = std::move(m_held.front());
        m_held.erase(m_held.begin());
        m_hasReady = true;
        const std::size_t waiting = m_held.size();
        handOver();
        if (m_held.size() > waiting) {
            m_resuming = false;
            return false;
        }
    }
    m_hasReady = false;
    m_resuming = false;
    if (m_life == Life::Released) {
        if (m_callsUnderWay == 0)
            deleteLater();
    } else if (m_life == Life::Open) {
        m_host.watchAgain(*this);
        if (std::exchange(m_tailAfterChunks, false))
            m_silence.dueNow(m_id);
        else if (m_lines.hasTail())
            m_silence.heard(m_id);
    } else {
        finishClose();
    }
    return true;
}

void ClientSocket::dropForLackOfMemory()
{
    std::fputs("Listener: out of memory for a connection's bytes; that connection is closed\n", stderr);
    closeNow();
    m_tailDue = false;
    m_hasReady = false;
    m_ready = Chunk();
    m_lines = LineAssembler();
    m_budget.recharge(m_charged, 0);
    release();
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
        Chunk tail = m_lines.takeTail();
        m_budget.recharge(m_charged, m_lines.tailCapacity());
        return tail;
    }
    return {};
}

void ClientSocket::closeNow()
{
    if (m_life == Life::Open) {
        m_host.stopWatching(*this);
        m_fd.reset();
        enter(Life::Closed);
    }
    m_silence.forget(m_id);
    m_tailDue = m_lines.hasTail();
}

void ClientSocket::finishClose()
{
    if (m_life == Life::Released || !m_held.empty() || m_resuming)
        return; // resumeHeld comes back here once the lines held back are handed over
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
    if (m_life == Life::Released)
        return;
    enter(Life::Released);
    m_silence.forget(m_id);
    m_budget.recharge(m_charged, 0);
    m_host.released(*this);
    if (m_callsUnderWay == 0 && m_held.empty() && !m_resuming)
        deleteLater();
}

void ClientSocket::takeUnfinishedLine()
{
    if (m_life == Life::Released || m_chunksUnderWay > 0 || !m_held.empty() || m_resuming)
        return;
    m_silence.forget(m_id);
    m_tailAfterChunks = false;
    const bool closed = m_life == Life::Closed;
    m_tailDue = m_lines.hasTail();
    if (m_tailDue)
        handOver();
    m_budget.recharge(m_charged, m_lines.tailCapacity());
    if (closed)
        release();
}

void ClientSocket::shutDown()
{
    closeNow();
    if (m_life != Life::Released) // connections waiting for a box may be shut down once released
        enter(Life::Released);
    m_tailDue = false; // nothing is read during shutdown
    if (m_callsUnderWay == 0)
        deleteLater();
}
