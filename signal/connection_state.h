// SPDX-License-Identifier: MIT
// Where one connection stands: the steps its state may take, and the decisions read from it.
#pragma once

#include <cstdint>

// Four parts that change independently of each other, so four small enums rather than one enum of
// every combination (a connection closes, or has lines held back, whether or not a chunk is ready
// for its handler or its unfinished line waits for the chunks before it):
//  - Life: Open (its socket is read), Closed (the socket is gone; an unfinished line left in the
//    assembler is still owed to the handler), Released (out of the listener's list).
//  - Ready: what the handler's receive() gives. Set just before a handler call and back to Nothing
//    by that call's receive, which the handler makes first.
//  - Box: Reading, Held (rests of chunks wait for room for a box; the connection is not read), or
//    Resuming (those rests are being handed over again; nested calls leave the connection alone).
//  - Tail: Kept (the unfinished line, if any, waits for its sender's silence or close), or
//    AfterChunks (it is due, after the chunks read before it, which calls still interpret).
// Beside them two counts: the handler calls under way, nested ones included, and of those the ones
// still interpreting their chunk. Every step is listed once in connection_state.cpp; enter() refuses
// any other in debug builds.
class ConnectionState
{
public:
    enum class Life : std::uint8_t { Open, Closed, Released };
    enum class Ready : std::uint8_t { Nothing, Chunk, Failure, Tail };
    enum class Box : std::uint8_t { Reading, Held, Resuming };
    enum class Tail : std::uint8_t { Kept, AfterChunks };

    static bool allowed(Life from, Life to);
    static bool allowed(Ready from, Ready to);
    static bool allowed(Box from, Box to);
    static bool allowed(Tail from, Tail to);

    void enter(Life next);
    void enter(Ready next);
    void enter(Box next);
    void enter(Tail next);

    Life life() const { return m_life; }
    Ready ready() const { return m_ready; }
    Box box() const { return m_box; }

    // A handler call begins; its chunk is done (interpreted, before reporting); the call is done.
    void callBegins();
    void chunkDone();
    void callDone();

    // The socket may be read now.
    bool reading() const { return m_life == Life::Open && m_box == Box::Reading; }
    // The unfinished line may move (be taken, fall due, be handed over): nothing is held back for a
    // box and the connection is still listed.
    bool tailMayMove() const { return m_life != Life::Released && m_box == Box::Reading; }
    // It has to wait for the calls still interpreting chunks read before it.
    bool tailMustWait() const { return m_chunksUnderWay > 0; }
    // The tail is due once those chunks are done (again while it already waits: no change).
    void waitForChunks();
    // Whether it was waiting for them; it is Kept again.
    bool takeTailWait();
    // The object may be deleted: released, nothing held back, and no handler call holds it.
    bool mayBeFreed() const
    {
        return m_life == Life::Released && m_box == Box::Reading && m_callsUnderWay == 0;
    }
    bool callUnderWay() const { return m_callsUnderWay > 0; }

private:
    Life m_life = Life::Open;
    Ready m_ready = Ready::Nothing;
    Box m_box = Box::Reading;
    Tail m_tail = Tail::Kept;
    int m_callsUnderWay = 0;
    int m_chunksUnderWay = 0;
};
