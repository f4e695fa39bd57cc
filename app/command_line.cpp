// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include "signal/tls/tls_identity.h"

#include <cstring>

namespace {

// Compares the first argument with three information options and returns the finished text with
// its exit status; printing is left to the caller. The usage text is kept in two halves because
// the folder between them is known only at run time.
constexpr const char* kUsageBeforeFolder =
    "Usage: qzr-signal-receiver [background]\n"
    "Shows the text lines that senders write to its TCP port (3356 unless the settings say\n"
    "otherwise) in a small window at the bottom-right corner of the screen, appends them to\n"
    "Log.txt and sounds the tones they ask for. It runs once per user.\n"
    "\n"
    "  background   run with no window at all: lines are still logged and tones sound\n"
    "  --help       show this text and end\n"
    "  --version    show the version and end\n"
    "  --fingerprint  show the SHA-256 fingerprint of the TLS certificate, which senders pin, and end\n"
    "\n"
    "Files beside the executable, in ";

constexpr const char* kUsageAfterFolder =
    ":\n"
    "  ustawienia.ini   the settings, read once at start-up and never written\n"
    "  Log.txt          the log, appended to\n"
    "  certyfikat.pem   the TLS certificate, klucz.pem its key (made when [TLS] port is set)\n"
    "\n"
    "The manual page: man qzr-signal-receiver\n";

} // namespace

std::optional<Answer> informationAsked(int argc, char** argv, const std::string& folder)
{
    // Without this check a start with no arguments would hand strcmp the null pointer that ends
    // argv.
    if (argc < 2)
        return std::nullopt;
    if (std::strcmp(argv[1], "--help") == 0)
        return Answer{kUsageBeforeFolder + folder + kUsageAfterFolder};
    // QZR_VERSION has to be a string literal, since it is joined to its neighbours by literal
    // concatenation.
    if (std::strcmp(argv[1], "--version") == 0)
        return Answer{"qzr-signal-receiver " QZR_VERSION "\n"};
    if (std::strcmp(argv[1], "--fingerprint") == 0) {
        // Only ETlsError becomes an answer, with status 1; other exceptions pass through to the
        // caller.
        try {
            return Answer{fingerprintText(TlsIdentity::certificateFingerprint(folder)) + "\n"};
        } catch (const ETlsError& e) {
            return Answer{std::string("qzr-signal-receiver: ") + e.what() +
                              " (it is made by the first start with [TLS] port set)\n",
                          1};
        }
    }
    return std::nullopt;
}
