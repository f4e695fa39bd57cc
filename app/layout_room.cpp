// SPDX-License-Identifier: MIT
#include "app/layout_room.h"

#include "app/out_of_memory.h"
#include "platform/address_room.h"

#include <cstdio>

namespace {

// About 150 bytes a character at the layout's peak (the text's analysis, glyphs, shaping buffers),
// and the paint around it.
constexpr std::size_t kLayoutBytesPerChar = 256;
constexpr std::size_t kLayoutRoomBase = std::size_t{4} * 1024 * 1024;
constexpr int kRetryMs = 100;

} // namespace

LayoutRoom::LayoutRoom(std::function<void()> retry) : m_retry(std::move(retry))
{
    m_wait.setSingleShot(true);
    m_wait.setInterval(kRetryMs);
    QObject::connect(&m_wait, &QTimer::timeout, [this] { m_retry(); });
}

bool LayoutRoom::roomFor(std::size_t bytes)
{
    if (addressRoomFor(kLayoutRoomBase + bytes * kLayoutBytesPerChar)) {
        m_told = false;
        return true;
    }
    if (!m_told) {
        tellOutOfMemory(kEventDropped);
        m_told = true;
    }
    if (!m_wait.isActive())
        m_wait.start();
    return false;
}
