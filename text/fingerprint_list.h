// SPDX-License-Identifier: MIT
// Which TLS senders may send: anyone, or those whose client certificate has one of a set of SHA-256
// fingerprints, as a settings value writes them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Fingerprint = std::array<std::uint8_t, 32>;

// 32 bytes as 64 hexadecimal digits, in either case, with a colon between every two digits or none
// at all: what `openssl x509 -noout -fingerprint -sha256` prints after its "=", and the same without
// the colons. Anything else (another length, a stray colon, a blank inside) is no fingerprint.
std::optional<Fingerprint> parseFingerprint(std::string_view text);

// Upper-case pairs with colons between them, as OpenSSL prints a fingerprint.
std::string fingerprintText(const Fingerprint& fingerprint);

class FingerprintList
{
public:
    FingerprintList() = default; // anyone
    explicit FingerprintList(std::vector<Fingerprint> allowed);

    bool anyone() const { return m_anyone; }
    bool allows(const Fingerprint& fingerprint) const;

private:
    bool m_anyone = true;
    std::vector<Fingerprint> m_allowed; // sorted
};

// Fingerprints separated by commas, blanks around each allowed; nullopt for an empty item or one
// that is no fingerprint. An empty value is anyone.
std::optional<FingerprintList> parseFingerprintList(std::string_view value);
