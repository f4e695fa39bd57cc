// SPDX-License-Identifier: MIT
// ALSA's library messages: printed on a failed open until silenced, never after.
#include "platform/alsa_messages.h"

#include <alsa/asoundlib.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// What opening a PCM that no configuration defines prints on stderr.
std::string stderrOfAFailedOpen()
{
    testing::internal::CaptureStderr();
    snd_pcm_t* pcm = nullptr;
    const int rc = snd_pcm_open(&pcm, "qzr_no_such_pcm", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_LT(rc, 0);
    return printed;
}

TEST(AlsaMessages, AFailedOpenPrintsNothingOnceSilenced)
{
    EXPECT_NE(stderrOfAFailedOpen().find("qzr_no_such_pcm"), std::string::npos)
        << "the library's own handler prints the failure";
    silenceAlsaLibraryMessages();
    EXPECT_EQ(stderrOfAFailedOpen(), "");
}

} // namespace
