// SPDX-License-Identifier: MIT
// What a terminal user may ask of the program before it starts: its usage and its version.
#pragma once

#include <optional>
#include <string>

// The text that answers --help or --version as the first argument (compared byte for byte), or
// nothing: then the program starts as usual and every argument but "background" is ignored.
// `folder` is the executable's, where the settings and the log are.
std::optional<std::string> informationAsked(int argc, char** argv, const std::string& folder);
