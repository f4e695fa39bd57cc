// SPDX-License-Identifier: MIT
// Qt's notices on stderr: the few that only describe where the program was started, and that it
// deals with itself, are dropped; every other message is passed on as Qt would print it.
#pragma once

#include <QtGlobal>

class QString;

// True for a warning, info or debug message that is such a notice; never for a critical or fatal one.
bool isStartingPlaceNotice(QtMsgType type, const QString& message);

// Installs the filter for the whole process; call before the application object is made.
void quietQtNotices();
