// SPDX-License-Identifier: MIT
// The display as assistive technology sees it: a read-only text whose lines are those in view, the
// notification that speaks new lines as its child, and the button it labels and describes.
#pragma once

class MemoView;
class QAbstractButton;

// Makes every MemoView answer accessibility queries (through Qt's bridge to AT-SPI); once per
// process, any number of calls, before the first MemoView is asked.
void installMemoAccessibility();

// Makes `button` labelled by `display` and described by its lines in view. Before the event loop
// runs: until then Qt's bridge to AT-SPI is not connected, and no reader has met the button yet.
void labelButtonBy(QAbstractButton& button, MemoView& display);
