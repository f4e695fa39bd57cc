// SPDX-License-Identifier: MIT
// The code of the EInOutError that an operation raised.
#pragma once

#include "store/in_out_error.h"

#include <functional>

// Runs op and gives the EInOutError code that it raised, or 0.
inline int raisedCode(const std::function<void()>& op)
{
    try {
        op();
    } catch (const EInOutError& error) {
        return error.code();
    }
    return 0;
}
