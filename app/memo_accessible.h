// SPDX-License-Identifier: MIT
// The display as assistive technology sees it: a read-only text whose lines are those in view.
#pragma once

// Makes every MemoView answer accessibility queries (through Qt's bridge to AT-SPI); once per
// process, any number of calls, before the first MemoView is asked. The window that shows one
// calls it: the display itself knows nothing of how it is read.
void installMemoAccessibility();

class QObject;

// Tells assistive technology that the description of the buttons beside `display` (its lines in
// view) changed, so that a reader does not keep an old one; costs nothing while none listens.
void announceDescribedChange(QObject* display);
