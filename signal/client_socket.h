// SPDX-License-Identifier: MIT
// One accepted connection: its socket, its unfinished line, and the lines its handler held back.
#pragma once

#include "base/unique_fd.h"
#include "signal/connection_state.h"
#include "signal/line_assembler.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>

class ReadWatch;
class SilenceQueue;
class TailBudget;
class TlsContext;
class TlsStream;

// Where a connection's lines go: the program's read handler. A connection hands it each chunk of
// whole lines as it comes; the handler says how many it took, and whether the connection must wait.
class LineHandler
{
public:
    virtual ~LineHandler() = default;

    struct Taken
    {
        std::size_t lines = 0; // taken, from the first on
        // The connection waits: the lines not taken stay in it, and nothing more of it is read,
        // until resumed (Listener::resume). Taking fewer than all lines holds it too.
        bool hold = false;
    };

    virtual Taken take(std::uint64_t connection, std::span<const std::string_view> lines) = 0;
    // What failed on the way: a receive (ESocketError, after which the connection is closed), or
    // whatever escaped take() (its lines count as taken).
    virtual void failed(std::uint64_t connection, std::exception_ptr failure) = 0;
};

// Handler calls never nest: the handler runs no event loop of its own. Where one would be entered
// inside another anyway (the process's exit handlers run inside a display call), the connection
// under way is left alone; its lines are the outer call's. The listener deletes a connection once
// it is released().
class ClientSocket
{
public:
    // How long a sender may stay silent before its unfinished line is taken as a whole line. A lost
    // segment keeps the rest of a line away for Linux's retransmission timeout, at least 200 ms plus
    // the round trip, doubled at each further loss: on a 100 ms link two retransmissions take some
    // 0.3 + 0.6 s. This rides them out with room to spare; closes and signals take a line at once.
    static constexpr int kSilenceMs = 1500;

    // How long a TLS sender has for its handshake, once connected.
    static constexpr std::chrono::seconds kHandshakeTime{5};

    // With `tls`, the bytes are read through TLS once a handshake has admitted the sender.
    ClientSocket(LineHandler& handler, ReadWatch& watch, SilenceQueue& silence, TailBudget& budget,
                 UniqueFd fd, std::uint64_t id, const TlsContext* tls = nullptr, std::uint32_t peer = 0);
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // The connection's socket descriptor, or -1 once it is closed.
    int descriptor() const { return m_fd.get(); }
    std::uint64_t id() const { return m_id; }
    std::uint32_t peer() const { return m_peer; } // the sender's IPv4 address, host byte order
    bool held() const { return m_state.wait() == State::Wait::Held; }
    bool released() const { return m_state.life() == State::Life::Released; }
    bool hasUnfinishedLine() const { return m_lines.hasTail(); }
    // Why a TLS sender was refused at its handshake (empty if it was not), and the fingerprint of
    // the certificate it showed.
    const std::string& refusal() const { return m_refusal; }
    // True once, when a TLS connection's handshake is over (done, refused or closed).
    bool leftHandshake();
    const std::optional<std::array<std::uint8_t, 32>>& refusedFingerprint() const { return m_refusedFingerprint; }

    // One read event: bytes were handed over (true); the end of the stream closes the connection.
    bool readNow(std::span<char> buffer);
    // The sender was silent long enough: an unfinished line that nothing continues is due as a
    // whole line, or, once closed, the held close goes on.
    void silenceOver(std::span<char> buffer);
    // Hands the unfinished line over now; a closed connection is released after it.
    void takeUnfinishedLine();
    // Hands the lines held back over again, oldest first, until the handler holds it once more;
    // then it is read again.
    void resume();
    // Closes without reading anything more, at the listener's end; held lines go with the run.
    void shutDown();

private:
    using State = ConnectionState;

    bool read(std::span<char> buffer, bool silent);
    std::optional<std::size_t> receive(std::span<char> buffer);
    // What the budget is charged for: the unfinished line, and a TLS record under way.
    std::size_t heldBytes() const;
    // One step of a TLS handshake; true once it is done.
    bool shakeHands(bool silent);
    void refuse(std::string why);
    void bytesCame(std::span<const char> bytes);
    // One call of the handler with the chunk's lines from `from` on; what it does not take is held.
    void hand(Chunk chunk, std::size_t from = 0);
    void handTail();
    void holdRest(Chunk chunk, std::size_t from);
    void carryOn();     // after the lines held back were all taken
    void closeNow();    // the socket is closed at once; the unfinished line is still due
    void finishClose(); // hands over the unfinished line, then releases the connection
    void release();
    void dropForLackOfMemory();

    LineHandler& m_handler;
    ReadWatch& m_watch;
    SilenceQueue& m_silence;
    TailBudget& m_budget;
    std::size_t m_charged = 0; // of the budget, for the unfinished line
    UniqueFd m_fd;
    const std::uint64_t m_id; // never reused, unlike descriptor numbers
    const std::uint32_t m_peer;
    LineAssembler m_lines;
    State m_state;
    bool m_inCall = false;
    Chunk m_held; // while Held: its lines from m_heldFrom on wait
    std::size_t m_heldFrom = 0;
    std::unique_ptr<TlsStream> m_tls; // declared after the socket: freed before it closes
    std::chrono::steady_clock::time_point m_shakeBy{};
    bool m_wantsWrite = false;
    bool m_shaking = false; // a TLS handshake counted by the listener, not yet over
    std::string m_refusal;
    std::optional<std::array<std::uint8_t, 32>> m_refusedFingerprint;
};
