// SPDX-License-Identifier: MIT
#include "app/box_gate.h"

// Counts open boxes, calling back only on the fall from 8 to 7.
void BoxGate::opened()
{
    ++m_open;
}

void BoxGate::closed()
{
    if (m_open-- == kMaxOpenBoxes && m_roomAgain)
        m_roomAgain();
}
