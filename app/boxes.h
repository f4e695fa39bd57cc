// SPDX-License-Identifier: MIT
// The program's message boxes.
#pragma once

#include "app/box_gate.h"

#include <QString>

#include <exception>
#include <string>
#include <string_view>

class QWidget;

inline constexpr const char* kApplicationTitle = "QZR Signal Receiver";

// A failure's message as the standard error box shows it: "." appended when the message is not
// empty and its last byte sorts after ".".
std::string withFullStop(std::string message);

// The start-up failure box's text.
QString startupFailureText(const char* kind, const std::string& module, const std::string& message);

// Shows the standard error box for the failure and returns when it is closed.
void showStandardErrorBox(std::exception_ptr failure, BoxGate* gate);
void showStandardErrorBox(const std::string& message, BoxGate* gate);

// The invalid-data box, owned by the main window.
void showInvalidDataBox(QWidget* owner, std::string_view line, BoxGate* gate);

// The box for a failure that escaped before the event loop started.
void showStartupFailureBox(std::exception_ptr failure);

// Where the box tells the user what is wrong: the exception's message, or a generic text.
std::string failureMessage(std::exception_ptr failure);
// The file or address that the failure concerns, as a person would look for it; empty when unknown.
std::string failureObject(std::exception_ptr failure);
const char* failureKind(std::exception_ptr failure);
