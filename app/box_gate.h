// SPDX-License-Identifier: MIT
// The bound on how many boxes may be open at once.
#pragma once

#include <functional>

// Nested boxes each hold a deeper stack, so a flood of them could overflow it. The gate counts the
// open boxes; a read handler whose next line would open one more than the bound holds back its
// connection instead (only that one: other senders go on), and when a box closes at the bound the
// gate says there is room again, for the first connection waiting.
class BoxGate
{
public:
    static constexpr int kMaxOpenBoxes = 8;

    explicit BoxGate(std::function<void()> roomAgain) : m_roomAgain(std::move(roomAgain)) {}
    void opened();
    void closed();
    int open() const { return m_open; }
    bool full() const { return m_open >= kMaxOpenBoxes; }

private:
    std::function<void()> m_roomAgain;
    int m_open = 0;
};
