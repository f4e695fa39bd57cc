// SPDX-License-Identifier: MIT
// textToInt on arbitrary bytes, against the reference reading of the same rules.
#include "fuzz/int_text_reference.h"
#include "text/int_text.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto got = textToInt(text);
    const auto expected = reference::textToInt(text);
    if (got != expected) {
        std::fprintf(stderr, "textToInt: got %s%d, reference %s%d\n", got ? "" : "none ", got.value_or(0),
                     expected ? "" : "none ", expected.value_or(0));
        std::abort();
    }
    // Every accepted number reads back from its own decimal form.
    if (got && textToInt(std::to_string(*got)) != got)
        std::abort();
    return 0;
}
