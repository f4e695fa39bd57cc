// SPDX-License-Identifier: MIT
// The bound on how many boxes may be open at once.
#pragma once

#include <functional>

// Nested boxes each hold a deeper stack, so a flood of them could overflow it. The gate counts the
// open boxes and asks for reading to pause while the bound is reached.
class BoxGate
{
public:
    static constexpr int kMaxOpenBoxes = 8;

    explicit BoxGate(std::function<void(bool paused)> pauseReading) : m_pauseReading(std::move(pauseReading)) {}
    void opened();
    void closed();
    int open() const { return m_open; }
    bool full() const { return m_open >= kMaxOpenBoxes; }

private:
    std::function<void(bool)> m_pauseReading;
    int m_open = 0;
};
