// SPDX-License-Identifier: MIT
// Qt's notices on stderr: the few that only describe where the program was started, and that it
// deals with itself, are dropped; every other message is passed on as Qt would print it.
#pragma once

#include <QtGlobal>

#include <string>

class QString;

// True for a warning, info or debug message that is such a notice; never for a critical or fatal one.
bool isStartingPlaceNotice(QtMsgType type, const QString& message);

// Installs the filter for the whole process; call before the application object is made.
void quietQtNotices();

// When Qt finds no platform it can start (the X server named by DISPLAY is gone, say), it prints
// several lines and aborts: instead, this line goes to stderr and the process ends with code 1.
// Qt's own lines about that failure are dropped.
void explainPlatformFailure(std::string line);
