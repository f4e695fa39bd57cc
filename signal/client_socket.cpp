// SPDX-License-Identifier: MIT
#include "signal/client_socket.h"

#include "signal/read_watch.h"
#include "signal/silence_queue.h"
#include "signal/socket_calls.h"
#include "signal/socket_error.h"
#include "signal/tail_budget.h"
#include "signal/tls/tls_stream.h"

#include <new>
#include <utility>

// Turns the bytes of one connection into lines for the handler. A read event or an ended silence
// enters read(), which first completes a TLS handshake if there is one; bytesCame() then assembles
// lines and hand() passes them on. Lines not taken are kept, and the socket leaves the watch until
// resume(). A close goes in steps: closeNow() gives up the socket, finishClose() hands over the
// unfinished line, and release() marks the object as ready for deletion. The budget charge follows
// the bytes held.
ClientSocket::ClientSocket(LineHandler& handler, ReadWatch& watch, SilenceQueue& silence, TailBudget& budget,
                           UniqueFd fd, std::uint64_t id, const TlsContext* tls, std::uint32_t peer)
    : m_handler(handler), m_watch(watch), m_silence(silence), m_budget(budget), m_fd(std::move(fd)), m_id(id),
      m_peer(peer)
{
    if (tls) {
        m_tls = std::make_unique<TlsStream>(*tls, m_fd.get());
        m_shaking = true;
        m_shakeBy = m_silence.now() + kHandshakeTime;
        m_silence.heard(m_id); // its deadline is looked at as each silence ends
    }
}

ClientSocket::~ClientSocket()
{
    m_silence.forget(m_id);
    m_budget.recharge(m_charged, 0);
}

bool ClientSocket::readNow(std::span<char> buffer)
{
    return read(buffer, false);
}

void ClientSocket::silenceOver(std::span<char> buffer)
{
    // An open connection is read once more first, so bytes that have just arrived continue the
    // line instead of finding it cut off.
    if (m_state.life() == State::Life::Open)
        read(buffer, true);
    else
        finishClose();
}

bool ClientSocket::read(std::span<char> buffer, bool silent)
{
    if (!m_state.reading() || m_inCall)
        return false;
    if (m_tls && !m_tls->established() && !shakeHands(silent))
        return false;
    std::optional<std::size_t> got;
    try {
        got = receive(buffer);
    } catch (const ESocketError&) {
        closeNow();
        m_handler.failed(m_id, std::current_exception());
        finishClose();
        return false;
    }
    // A record under way is held like an unfinished line, within the same budget: past it, the
    // connection is closed, its lines so far taken.
    if (m_tls && heldBytes() > m_charged) {
        if (heldBytes() > m_budget.roomFor(m_charged)) {
            m_refusal = "its unfinished records would pass the budget of unfinished lines";
            closeNow();
            finishClose();
            return false;
        }
        m_budget.recharge(m_charged, heldBytes());
    }
    if (got && *got > 0) {
        bytesCame(buffer.first(*got));
        // Records already decrypted wait in the TLS layer, where no readiness of the socket tells of
        // them: they get a turn of their own.
        if (m_tls && m_tls->pending() && m_state.reading() && !released())
            m_silence.dueNow(m_id);
        return true;
    }
    if (got) {
        // The end of the stream is the close event, not a read event.
        closeNow();
        finishClose();
    } else if (silent && m_lines.hasTail()) {
        handTail();
    }
    return false;
}

bool ClientSocket::leftHandshake()
{
    if (!m_shaking || (m_state.life() == State::Life::Open && m_tls && !m_tls->established()))
        return false;
    m_shaking = false;
    return true;
}

std::size_t ClientSocket::heldBytes() const
{
    return m_lines.tailCapacity() + (m_tls ? m_tls->buffered() : 0);
}

std::optional<std::size_t> ClientSocket::receive(std::span<char> buffer)
{
    return m_tls ? m_tls->receiveSome(buffer) : net::receiveSome(m_fd.get(), buffer);
}

bool ClientSocket::shakeHands(bool silent)
{
    // Looked at only when a silence ends: with silences of 1500 ms, a sender that sends nothing is
    // refused at about 6 s, after the ends at 1.5, 3 and 4.5 s.
    if (silent && m_silence.now() >= m_shakeBy) {
        refuse("its handshake did not finish in " + std::to_string(kHandshakeTime.count()) + " s");
        return false;
    }
    const TlsStream::Step step = m_tls->handshake();
    const bool wantsWrite = step == TlsStream::Step::WantWrite;
    // The watch is told only of a change. A refused connection is left out, as refuse() takes its
    // descriptor off the watch.
    if (wantsWrite != m_wantsWrite && step != TlsStream::Step::Refused) {
        m_watch.setWritable(m_fd.get(), m_id, wantsWrite);
        m_wantsWrite = wantsWrite;
    }
    switch (step) {
    case TlsStream::Step::Done:
        m_silence.forget(m_id);
        return true;
    case TlsStream::Step::Refused:
        // Copied before refuse(), whose closeNow() frees the TLS stream.
        m_refusedFingerprint = m_tls->peerFingerprint();
        refuse(m_tls->refusal());
        return false;
    // Only a silent turn books the next look at the deadline, so bytes that trickle in do not put
    // it off.
    default:
        if (silent)
            m_silence.heard(m_id);
        return false;
    }
}

// Goes straight to release(): before the handshake is done no bytes were taken in as lines, so
// none is owed.
void ClientSocket::refuse(std::string why)
{
    m_refusal = std::move(why);
    closeNow();
    release();
}

void ClientSocket::bytesCame(std::span<const char> bytes)
{
    Chunk chunk;
    try {
        const std::size_t room = m_budget.roomFor(m_charged);
        m_lines.beginReceive().append(bytes.data(), bytes.size());
        chunk = m_lines.finishReceive(room);
    } catch (const std::bad_alloc&) {
        dropForLackOfMemory();
        return;
    }
    // Settled before hand(), because holdRest() and dropForLackOfMemory() clear the silence entry,
    // and noting it afterwards would bring it back.
    m_budget.recharge(m_charged, heldBytes());
    if (m_lines.hasTail())
        m_silence.heard(m_id);
    else
        m_silence.forget(m_id);
    hand(std::move(chunk));
}

void ClientSocket::hand(Chunk chunk, std::size_t from)
{
    const std::span<const std::string_view> lines = std::span(chunk.lines).subspan(from);
    LineHandler::Taken taken{lines.size(), false};
    std::exception_ptr failure;
    // While this is set, read(), resume(), finishClose() and takeUnfinishedLine() return at once,
    // so none of them hands over lines out of turn from inside take().
    m_inCall = true;
    try {
        taken = m_handler.take(m_id, lines);
    } catch (const std::bad_alloc&) {
        m_inCall = false;
        dropForLackOfMemory(); // no memory for a box either: the connection that needed it goes
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    m_inCall = false;
    // The count taken starts at `from`: with 5 lines, `from` 2 and one line taken, the rest begins
    // at index 3.
    if (!failure && (taken.hold || taken.lines < lines.size()))
        holdRest(std::move(chunk), from + taken.lines);
    if (failure)
        m_handler.failed(m_id, failure);
}

void ClientSocket::handTail()
{
    Chunk tail = m_lines.takeTail();
    m_budget.recharge(m_charged, heldBytes());
    hand(std::move(tail));
}

void ClientSocket::holdRest(Chunk chunk, std::size_t from)
{
    m_held = std::move(chunk);
    m_heldFrom = from;
    m_state.enter(State::Wait::Held);
    if (m_fd.valid())
        m_watch.remove(m_fd.get()); // a hang-up would still be reported, over and over, if merely muted
    m_silence.forget(m_id);
}

void ClientSocket::resume()
{
    if (!held() || m_inCall)
        return;
    // Emptied and set back to Reading before hand(), which may hold the rest again: Held to Held
    // is not an allowed step.
    Chunk rest = std::exchange(m_held, Chunk());
    m_state.enter(State::Wait::Reading);
    // Nothing is left when the handler took every line but still asked to hold.
    if (m_heldFrom < rest.lines.size())
        hand(std::move(rest), m_heldFrom);
    if (!held() && !released())
        carryOn();
}

void ClientSocket::carryOn()
{
    if (m_state.life() == State::Life::Closed) {
        finishClose();
        return;
    }
    m_watch.add(m_fd.get(), m_id);
    // Pending bytes come first, as they may complete the unfinished line.
    if (m_tls && m_tls->pending())
        m_silence.dueNow(m_id);
    else if (m_lines.hasTail())
        m_silence.heard(m_id);
}

void ClientSocket::dropForLackOfMemory()
{
    tellOutOfMemory("a connection's bytes were dropped and it was closed");
    // release() needs the life to be Closed, since there is no step from Open to Released.
    closeNow();
    m_lines = LineAssembler();
    m_budget.recharge(m_charged, 0);
    release();
}

void ClientSocket::closeNow()
{
    if (m_state.life() == State::Life::Open) {
        // The descriptor leaves the watch before it is closed, after which the system may give its
        // number to another connection.
        m_watch.remove(m_fd.get());
        m_tls.reset();
        m_fd.reset();
        m_state.enter(State::Life::Closed);
    }
    m_silence.forget(m_id);
}

void ClientSocket::finishClose()
{
    if (!m_state.tailMayMove() || m_inCall)
        return;              // resume comes back here once the lines held back are taken
    if (m_lines.hasTail()) { // a closed connection's unfinished line is owed to the handler
        if (m_silence.paused()) {
            m_silence.heard(m_id); // the silence comes back here once reading resumes
            return;
        }
        handTail();
        // If the handler holds this line, resume() finishes the close through carryOn().
        if (held() || released())
            return;
    }
    release();
}

void ClientSocket::release()
{
    if (released())
        return;
    m_state.enter(State::Life::Released);
    m_silence.forget(m_id);
    m_budget.recharge(m_charged, 0);
}

void ClientSocket::takeUnfinishedLine()
{
    if (!m_state.tailMayMove() || m_inCall)
        return;
    m_silence.forget(m_id);
    if (m_lines.hasTail())
        handTail();
    if (m_state.life() == State::Life::Closed && !held() && !released())
        release();
}

void ClientSocket::shutDown()
{
    // Neither the held lines nor the unfinished line reach the handler from here.
    closeNow();
    if (held()) {
        m_held = Chunk();
        m_state.enter(State::Wait::Reading);
    }
    release();
}
