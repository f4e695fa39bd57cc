// SPDX-License-Identifier: MIT
// How received bytes are drawn: never interpreted, only turned into visible characters.
#pragma once

#include <QString>

#include <string_view>

// Valid UTF-8 with at least one non-ASCII byte is drawn as UTF-8 (modern senders); every other
// line through Windows-1250 (legacy senders). Control bytes become visible marks: a TAB is a
// space, a CR is not drawn (CR LF senders would otherwise end every row with a mark), NUL and the
// other control bytes are drawn as their control pictures (U+2400 block), so nothing after a NUL
// disappears.
QString displayText(std::string_view bytes);

// Bytes quoted in a message (a settings value): decoded as displayText does, and every control byte,
// TAB and CR included, drawn as its control picture, so the text names exactly what the bytes are.
QString visibleText(std::string_view bytes);

// A message of the program's own, which may carry bytes from outside (a settings value, a system
// text): UTF-8 when it is valid UTF-8, Windows-1250 otherwise, control bytes left as they are.
QString messageText(std::string_view bytes);
