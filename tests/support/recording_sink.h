// SPDX-License-Identifier: MIT
// A SignalSink that writes down every call, so a test can compare the exact order of effects.
#pragma once

#include "signal/interpreter.h"
#include "store/in_out_error.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class RecordingSink : public SignalSink
{
public:
    // "clear", "show:<bytes>", "header", "log:<bytes>", "beep:<hz>", "box:<bytes>".
    std::vector<std::string> calls;
    // When set, writeTextLine raises EInOutError for the line it returns true for.
    std::function<bool(std::string_view)> failWrite;
    // True: the sender waits for each box it asks for.
    bool waitForBox = false;
    // When set, writeAhead writes down "ahead:" and the entries ("header", "log:<bytes>", joined by
    // "|"), and takes as many as this returns for them.
    std::function<std::size_t(std::span<const LogEntry>)> takeAhead;

    void clearDisplay() override { calls.emplace_back("clear"); }
    void addLineToDisplay(std::string_view line) override { calls.push_back("show:" + std::string(line)); }
    void writeRecordHeader() override { calls.emplace_back("header"); }
    void writeTextLine(std::string_view line) override
    {
        if (failWrite && failWrite(line))
            throw EInOutError(112);
        calls.push_back("log:" + std::string(line));
    }
    void beep(std::uint16_t frequencyHz) override { calls.push_back("beep:" + std::to_string(frequencyHz)); }
    bool showInvalidData(std::string_view line) override
    {
        calls.push_back("box:" + std::string(line));
        return waitForBox;
    }
    std::size_t writeAhead(std::span<const LogEntry> entries) override
    {
        if (!takeAhead)
            return 0;
        std::string call = "ahead:";
        for (const LogEntry& entry : entries) {
            if (&entry != entries.data())
                call += '|';
            call += entry.kind == LogEntry::Kind::Header ? "header" : "log:" + std::string(entry.text);
        }
        calls.push_back(std::move(call));
        return takeAhead(entries);
    }
};
