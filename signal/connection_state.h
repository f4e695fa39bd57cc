// SPDX-License-Identifier: MIT
// Where one connection stands: the steps its state may take, and the decisions read from it.
#pragma once

#include <cstdint>

// Two parts that change independently of each other (a connection closes whether or not its
// handler holds it back), so two small enums rather than one of every combination:
//  - Life: Open (its socket is read), Closed (the socket is gone; an unfinished line left in the
//    assembler is still owed to the handler), Released (out of the listener's list).
//  - Wait: Reading, or Held (the handler took only part of a chunk and holds the connection back:
//    the rest waits in the connection, later bytes in the kernel, until the handler resumes it).
// Every step is listed once in connection_state.cpp; enter() refuses any other in debug builds.
class ConnectionState
{
public:
    enum class Life : std::uint8_t { Open, Closed, Released };
    enum class Wait : std::uint8_t { Reading, Held };

    static bool allowed(Life from, Life to);
    static bool allowed(Wait from, Wait to);

    void enter(Life next);
    void enter(Wait next);

    Life life() const { return m_life; }
    Wait wait() const { return m_wait; }

    // The socket may be read now.
    bool reading() const { return m_life == Life::Open && m_wait == Wait::Reading; }
    // The unfinished line may move (be taken, fall due, be handed over): nothing is held back and
    // the connection is still listed.
    bool tailMayMove() const { return m_life != Life::Released && m_wait == Wait::Reading; }

private:
    Life m_life = Life::Open;
    Wait m_wait = Wait::Reading;
};
