// SPDX-License-Identifier: MIT
// The bench's X probes: an owning xcb reply and an atom looked up or the run given up.
#pragma once

#include "bench/bench_util.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

struct XcbFree
{
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, XcbFree>;

inline xcb_atom_t internAtomOrFail(xcb_connection_t* c, const char* name)
{
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    if (!reply)
        bench::fail(std::string("X server does not answer for atom ") + name);
    return reply->atom;
}
