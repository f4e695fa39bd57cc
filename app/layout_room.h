// SPDX-License-Identifier: MIT
// The display's out-of-memory gate. Qt's text layout crashes rather than fail when an allocation
// fails, so a line is laid out only when there is room for it; until then it is not shown, the
// event that wanted it is counted as dropped (said once, until a line finds room again), and the
// display is asked a little later to try again.
#pragma once

#include <QTimer>

#include <cstddef>
#include <functional>

class LayoutRoom
{
public:
    // `retry` is called from the event loop when a line that found no room may find it now.
    explicit LayoutRoom(std::function<void()> retry);

    // Whether a line of `bytes` bytes can be laid out now.
    bool roomFor(std::size_t bytes);

private:
    std::function<void()> m_retry;
    QTimer m_wait;
    bool m_told = false;
};
