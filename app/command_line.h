// SPDX-License-Identifier: MIT
// What a terminal user may ask of the program before it starts: its usage, its version, the
// fingerprint of its TLS certificate.
#pragma once

#include <optional>
#include <string>

struct Answer
{
    std::string text; // for standard output, or with a status other than 0 for standard error
    int status = 0;
};

// What answers --help, --version or --fingerprint (the SHA-256 fingerprint of the desk's TLS
// certificate beside the executable, which senders pin; it is made by the first start that asks
// for TLS, never here) as the first argument, compared byte for byte; or nothing: then the program
// starts as usual and every argument but "background" is ignored. `folder` is the executable's,
// where the settings, the log and the certificate are.
std::optional<Answer> informationAsked(int argc, char** argv, const std::string& folder);
