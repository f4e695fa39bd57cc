// SPDX-License-Identifier: MIT
// The program's message boxes, and the bound on how many may be open at once.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

inline constexpr const char* kApplicationTitle = "QZR Signal Receiver";

// A failure's message as the standard error box shows it: "." appended when the message is not
// empty and its last byte sorts after ".".
std::string withFullStop(std::string message);

// The start-up failure box's text.
QString startupFailureText(const char* kind, const std::string& module, const std::string& message);

// Nested boxes each hold a deeper stack, so a flood of them could overflow it. The gate counts the
// open boxes and asks for reading to pause while the bound is reached.
class BoxGate
{
public:
    static constexpr int kMaxOpenBoxes = 8;

    explicit BoxGate(std::function<void(bool paused)> pauseReading) : m_pauseReading(std::move(pauseReading)) {}
    void opened();
    void closed();
    int open() const { return m_open; }
    bool full() const { return m_open >= kMaxOpenBoxes; }

private:
    std::function<void(bool)> m_pauseReading;
    int m_open = 0;
};

// Shows the standard error box for the failure and returns when it is closed.
void showStandardErrorBox(std::exception_ptr failure, BoxGate* gate);
void showStandardErrorBox(const std::string& message, BoxGate* gate);

// The invalid-data box, owned by the main window.
void showInvalidDataBox(QWidget* owner, std::string_view line, BoxGate* gate);

// The box for a failure that escaped before the event loop started.
void showStartupFailureBox(std::exception_ptr failure);

// Where the box tells the user what is wrong: the exception's message, or a generic text.
std::string failureMessage(std::exception_ptr failure);
const char* failureKind(std::exception_ptr failure);
