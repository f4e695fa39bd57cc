// SPDX-License-Identifier: MIT
#include "platform/address_room.h"

#include <sys/mman.h>

bool addressRoomFor(std::size_t bytes)
{
    // Never touched, so it costs no memory, only a place in the address space and its limit.
    void* room = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        return false;
    ::munmap(room, bytes);
    return true;
}
