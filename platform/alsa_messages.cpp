// SPDX-License-Identifier: MIT
#include "platform/alsa_messages.h"

#include <alsa/asoundlib.h>

namespace {

// Every failure that these messages describe also comes back to the caller as an error code,
// which the beeper reports.
void dropMessage(const char*, int, const char*, int, const char*, ...) {}

} // namespace

void silenceAlsaLibraryMessages()
{
    snd_lib_error_set_handler(dropMessage);
}
