// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include <cstring>

namespace {

// Answers --help or --version with a finished text and gives nothing for any other command line,
// without printing anything itself.
constexpr const char* kUsageBeforeFolder =
    "Usage: qzr-signal-receiver [background]\n"
    "Shows the text lines that senders write to its TCP port (3356 unless the settings say\n"
    "otherwise) in a small window at the bottom-right corner of the screen, appends them to\n"
    "Log.txt and sounds the tones they ask for. It runs once per user.\n"
    "\n"
    "  background   run with no window at all: lines are still logged and tones sound\n"
    "  --help       show this text and end\n"
    "  --version    show the version and end\n"
    "\n"
    "Files beside the executable, in ";

// Starts with the colon because the folder's path is put straight before it.
constexpr const char* kUsageAfterFolder =
    ":\n"
    "  ustawienia.ini   the settings, read once at start-up and never written\n"
    "  Log.txt          the log, appended to\n"
    "\n"
    "The manual page: man qzr-signal-receiver\n";

} // namespace

std::optional<std::string> informationAsked(int argc, char** argv, const std::string& folder)
{
    if (argc < 2)
        return std::nullopt;
    // Looks at the first argument only, so "background --help" gets no text.
    if (std::strcmp(argv[1], "--help") == 0)
        return kUsageBeforeFolder + folder + kUsageAfterFolder;
    // QZR_VERSION has to be a string literal, since it is joined to its neighbours when compiled.
    if (std::strcmp(argv[1], "--version") == 0)
        return std::string("qzr-signal-receiver " QZR_VERSION "\n");
    return std::nullopt;
}
