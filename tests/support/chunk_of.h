// SPDX-License-Identifier: MIT
// chunkOf: a Chunk as one read event delivers it, for tests that hand the interpreter whole lines.
#pragma once

#include "signal/line_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// Every line of `bytes` must end with its LF: a test whose bytes do not is written wrong.
inline Chunk chunkOf(const std::string& bytes)
{
    Chunk chunk;
    chunk.bytes = bytes;
    const std::string_view rest = cutLines(chunk.bytes, chunk.lines);
    EXPECT_TRUE(rest.empty()) << "chunk rows must end with LF";
    return chunk;
}
