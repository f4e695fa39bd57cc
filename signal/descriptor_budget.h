// SPDX-License-Identifier: MIT
// Descriptors kept free for the program itself (a box, the log's reopening, the display, the sound
// device), so that thousands of senders can never take the last of them.
#pragma once

#include <cstddef>

class DescriptorBudget
{
public:
    // Below this many free, no connection is accepted and senders wait in the kernel's queue.
    static constexpr int kReserved = 64;

    // Counts the descriptors open besides the `connections`, when listening begins.
    void start(std::size_t connections);
    // Whether one more connection may be accepted beside the `connections` open now.
    bool toSpare(std::size_t connections);

private:
    int m_others = 0; // open besides the connections, as last counted
};
