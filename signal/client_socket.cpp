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

bool ClientSocket::readNow(std::span<char> buffer)
{
    return read(buffer, false);
}

void ClientSocket::silenceOver(std::span<char> buffer)
{
    if (m_state.life() == State::Life::Open)
        read(buffer, true);
    else
        finishClose();
}

bool ClientSocket::read(std::span<char> buffer, bool silent)
{
    if (!m_state.reading())
        return false; // lines held back come first; the connection is watched again after them
    if (m_state.ready() != State::Ready::Nothing) {
        handOver(); // a handler that skipped its receive gets another call
        return false;
    }
    std::optional<std::size_t> got;
    try {
        got = net::receiveSome(m_fd.get(), buffer);
    } catch (const ESocketError&) {
        // Raised by the handler's own receive, once the connection is closed.
        m_failure = std::current_exception();
        hand(State::Ready::Failure);
        return false;
    }
    if (got && *got > 0) {
        bytesCame(buffer.first(*got));
        return true;
    }
    if (got) {
        // The end of the stream is the close event, not a read event.
        closeNow();
        finishClose();
    } else if (silent && m_lines.hasTail()) {
        tailDue();
    }
    return false;
}

void ClientSocket::bytesCame(std::span<const char> bytes)
{
    // The unfinished line leaves the assembler here, so a nested call never sees it again.
    try {
        const std::size_t room = m_budget.roomFor(m_charged);
        m_lines.beginReceive().append(bytes.data(), bytes.size());
        m_ready = m_lines.finishReceive(room);
    } catch (const std::bad_alloc&) {
        dropForLackOfMemory();
        return;
    }
    m_budget.recharge(m_charged, m_lines.tailCapacity());
    m_state.takeTailWait(); // a tail waiting for earlier chunks went into this chunk
    if (m_lines.hasTail())
        m_silence.heard(m_id);
    else
        m_silence.forget(m_id);
    hand(State::Ready::Chunk);
}

bool ClientSocket::tailDue()
{
    if (m_state.tailMustWait()) {
        m_state.waitForChunks(); // not nested before the rest of the lines read before it
        return false;
    }
    hand(State::Ready::Tail);
    return true;
}

void ClientSocket::hand(State::Ready ready)
{
    m_state.enter(ready);
    handOver();
}

void ClientSocket::handOver()
{
    m_state.callBegins();
    const std::exception_ptr failure = m_host.deliver(*this);
    // The handler takes what was read with receive() before anything else; one that did not would
    // get another call at the next read event, but that is a fault of the handler.
    Q_ASSERT_X(m_state.ready() == State::Ready::Nothing, "ClientSocket", "the handler skipped its receive");
    if (!m_held.empty())
        m_host.waitForBox(*this);
    m_state.chunkDone();
    chunksDone();
    report(failure);
    m_state.callDone();
    freeIfDone(); // a nested call may have released this connection; the outermost lets it go
}

void ClientSocket::chunksDone()
{
    if (!m_state.tailMustWait() && m_state.tailMayMove() && m_state.takeTailWait())
        m_silence.dueNow(m_id);
}

void ClientSocket::report(const std::exception_ptr& failure)
{
    // Reported once the chunk is done: the report may run a box with an event loop of its own.
    // Without memory there is no box either: the connection that needed it goes.
    if (failure && isOutOfMemory(failure))
        dropForLackOfMemory();
    else if (failure)
        m_host.report(failure);
}

void ClientSocket::freeIfDone()
{
    if (m_state.mayBeFreed())
        deleteLater();
}

void ClientSocket::holdBack(Chunk rest)
{
    Q_ASSERT_X(m_state.ready() == State::Ready::Nothing, "ClientSocket::holdBack", "before the receive");
    // In front: a rest held by a nested call came from a later chunk than this one.
    m_held.insert(m_held.begin(), std::move(rest));
    if (m_state.box() == State::Box::Reading)
        m_state.enter(State::Box::Held);
    m_silence.forget(m_id);
}

bool ClientSocket::resumeHeld()
{
    m_state.enter(State::Box::Resuming);
    while (!m_held.empty()) {
        m_ready = std::move(m_held.front());
        m_held.erase(m_held.begin());
        const std::size_t waiting = m_held.size();
        hand(State::Ready::Chunk);
        if (m_held.size() > waiting) {
            m_state.enter(State::Box::Held);
            return false;
        }
    }
    m_state.enter(State::Box::Reading);
    carryOn();
    return true;
}

void ClientSocket::carryOn()
{
    switch (m_state.life()) {
    case State::Life::Released:
        freeIfDone();
        break;
    case State::Life::Open:
        m_host.watchAgain(*this);
        if (m_state.takeTailWait())
            m_silence.dueNow(m_id);
        else if (m_lines.hasTail())
            m_silence.heard(m_id);
        break;
    case State::Life::Closed:
        finishClose();
        break;
    }
}

void ClientSocket::dropForLackOfMemory()
{
    std::fputs("Listener: out of memory for a connection's bytes; that connection is closed\n", stderr);
    closeNow();
    m_ready = Chunk();
    m_lines = LineAssembler();
    m_budget.recharge(m_charged, 0);
    release();
}

Chunk ClientSocket::receive()
{
    Q_ASSERT_X(m_state.callUnderWay(), "ClientSocket::receive", "only the read handler receives");
    const State::Ready ready = m_state.ready();
    if (ready == State::Ready::Nothing)
        return {};
    m_state.enter(State::Ready::Nothing);
    if (ready == State::Ready::Failure)
        fail();
    if (ready == State::Ready::Chunk)
        return std::move(m_ready);
    Chunk tail = m_lines.takeTail();
    m_budget.recharge(m_charged, m_lines.tailCapacity());
    return tail;
}

void ClientSocket::fail()
{
    const std::exception_ptr failure = std::exchange(m_failure, nullptr);
    closeNow(); // the unfinished line waits to be handed over after the close
    QMetaObject::invokeMethod(this, &ClientSocket::finishClose, Qt::QueuedConnection);
    std::rethrow_exception(failure);
}

void ClientSocket::closeNow()
{
    if (m_state.life() == State::Life::Open) {
        m_host.stopWatching(*this);
        m_fd.reset();
        m_state.enter(State::Life::Closed);
    }
    m_silence.forget(m_id);
}

void ClientSocket::finishClose()
{
    if (!m_state.tailMayMove())
        return; // resumeHeld comes back here once the lines held back are handed over
    if (m_lines.hasTail()) { // a closed connection's unfinished line is owed to the handler
        if (m_silence.paused()) {
            m_silence.heard(m_id); // the silence comes back here once reading resumes
            return;
        }
        if (!tailDue())
            return; // the silence queue comes back here once those chunks are done
    }
    release();
}

void ClientSocket::release()
{
    if (m_state.life() == State::Life::Released)
        return;
    m_state.enter(State::Life::Released);
    m_silence.forget(m_id);
    m_budget.recharge(m_charged, 0);
    m_host.released(*this);
    freeIfDone();
}

void ClientSocket::takeUnfinishedLine()
{
    if (!m_state.tailMayMove() || m_state.tailMustWait())
        return;
    m_silence.forget(m_id);
    m_state.takeTailWait();
    const bool closed = m_state.life() == State::Life::Closed;
    if (m_lines.hasTail())
        hand(State::Ready::Tail);
    m_budget.recharge(m_charged, m_lines.tailCapacity());
    if (closed)
        release();
}

void ClientSocket::shutDown()
{
    closeNow();
    // Connections waiting for a box may be shut down once released.
    if (m_state.life() != State::Life::Released)
        m_state.enter(State::Life::Released);
    // Nothing is read during shutdown: lines held back go with the run. While a call holds the
    // connection they stay, as that call may still be resuming them.
    if (!m_state.callUnderWay() && m_state.box() == State::Box::Held) {
        m_held.clear();
        m_state.enter(State::Box::Reading);
    }
    freeIfDone();
}
