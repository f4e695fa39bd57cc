// SPDX-License-Identifier: MIT
#include "app/box_gate.h"

void BoxGate::opened()
{
    if (++m_open == kMaxOpenBoxes && m_pauseReading)
        m_pauseReading(true);
}

void BoxGate::closed()
{
    if (m_open-- == kMaxOpenBoxes && m_pauseReading)
        m_pauseReading(false);
}
