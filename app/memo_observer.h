// SPDX-License-Identifier: MIT
// The one way to follow the display: whoever needs to know what it shows (assistive technology,
// the end-to-end tests' probe) is told of every change through this interface.
#pragma once

#include <string_view>

class MemoObserver
{
public:
    virtual ~MemoObserver() = default;
    // A line was added, as received (displayText() gives it as drawn); it is in view now.
    virtual void lineAdded(std::string_view bytes) = 0;
    // The display was emptied.
    virtual void cleared() = 0;
    // The rows in view may have changed with no line added: a line that waited for room to be laid
    // out is tried again.
    virtual void rowsChanged() = 0;
};
