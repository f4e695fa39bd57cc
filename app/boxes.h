// SPDX-License-Identifier: MIT
// The program's message boxes.
#pragma once

#include "base/failure.h"

#include <QString>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

class QMessageBox;
class QWidget;

inline constexpr const char* kApplicationTitle = "QZR Signal Receiver";

// A failure's message as the standard error box shows it: "." appended when the message is not
// empty and its last byte sorts after ".".
std::string withFullStop(std::string message);

// The start-up failure box's text.
QString startupFailureText(const char* kind, const std::string& module, const std::string& message);

// The boxes, built and ready to be shown: modal for the whole program, above the main window, one
// OK button, their text plain. The invalid-data box is owned by the main window.
std::unique_ptr<QMessageBox> standardErrorBox(const std::string& message);
std::unique_ptr<QMessageBox> invalidDataBox(QWidget* owner, std::string_view line);
// To be called as a box comes up and as it closes (the end-to-end tests' probe follows them).
void boxShown(QMessageBox& box);
void boxClosed(QMessageBox& box);
// Names on standard error the file or address (if any) that a failure with this message concerns.
void tellFailureObject(const std::string& object, const std::string& message);

// Shows the box and returns when it is closed, running an event loop meanwhile: only for times
// when no sender is being read (start-up), since a read handler must never wait inside it.
void showStandardErrorBox(std::exception_ptr failure);
void showStandardErrorBox(const std::string& message);

// The box for a failure that escaped before the event loop started.
void showStartupFailureBox(std::exception_ptr failure);

// The name the start-up failure box gives a kind of failure.
const char* failureTypeName(FailureKind kind);
