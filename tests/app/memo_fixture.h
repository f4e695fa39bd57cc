// SPDX-License-Identifier: MIT
// A display at the main window's size and font, driven by rows of operations.
#pragma once

#include "app/memo_view.h"

#include <QFont>
#include <QStringList>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The reference for wrapping: one layout of the whole text, as a reader of the full line would wrap it.
inline QStringList wrapWhole(const QString& text, const QFont& font, int width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QTextLayout layout(text, font);
    layout.setTextOption(option);
    QStringList rows;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        rows << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return rows;
}

// The main window's display font.
inline QFont memoFont()
{
    QFont font;
    font.setPixelSize(11);
    return font;
}

// Stands for "clear the display" in a row's operations.
inline const std::string kClear = "\x01<clear>";

class MemoFixture : public testing::Test
{
protected:
    MemoFixture()
    {
        m_memo.setFont(memoFont());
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
