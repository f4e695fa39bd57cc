// SPDX-License-Identifier: MIT
// A display at the main window's size and font, driven by rows of operations.
#pragma once

#include "app/memo_view.h"

#include <QFont>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Stands for "clear the display" in a row's operations.
inline const std::string kClear = "\x01<clear>";

class MemoFixture : public testing::Test
{
protected:
    MemoFixture()
    {
        QFont font;
        font.setPixelSize(11);
        m_memo.setFont(font);
        m_memo.setFixedSize(375, 86);
    }
    // Each operation adds its line, or clears the display for kClear.
    void apply(const std::vector<std::string>& operations)
    {
        for (const std::string& op : operations) {
            if (op == kClear)
                m_memo.clear();
            else
                m_memo.addLine(op);
        }
    }

    MemoView m_memo;
};
