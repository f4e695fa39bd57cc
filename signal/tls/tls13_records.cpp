// SPDX-License-Identifier: MIT
#include "signal/tls/tls13_records.h"

#include "signal/socket_error.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Turns the sender's half of a TLS 1.3 connection into plain application data. make() derives the
// key and the nonce base from the traffic secret; receiveSome() then gathers one record at a time
// in m_record, and open() decrypts it into m_plain, from which callers are served before the
// socket is read again. m_sequence has to stay in step with the sender's own count, so records are
// opened once each, in order of arrival. Whatever breaks the protocol ends in refuse(), which
// throws.
constexpr std::size_t kHeader = 5;
constexpr std::size_t kTag = 16;
constexpr std::size_t kMostBody = 16384 + 256; // the largest record the protocol allows
constexpr std::uint8_t kChangeCipherSpec = 20, kAlert = 21, kHandshake = 22, kApplicationData = 23;
constexpr std::uint8_t kKeyUpdate = 24;

[[noreturn]] void refuse(const char* why)
{
    throw ESocketError(std::string("TLS: ") + why, "recv");
}

// HKDF-Expand-Label of the TLS 1.3 key schedule, with an empty context.
std::vector<std::uint8_t> expandLabel(const EVP_MD* hash, std::span<const std::uint8_t> secret,
                                      std::string_view label, std::size_t length)
{
    const std::string full = "tls13 " + std::string(label);
    // Two bytes of output length, the label with its length in front, then an empty context's zero
    // length. For "key" and 16 bytes: 0, 16, 9, "tls13 key", 0.
    std::vector<std::uint8_t> info{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
                                   static_cast<std::uint8_t>(full.size())};
    info.insert(info.end(), full.begin(), full.end());
    info.push_back(0);
    std::vector<std::uint8_t> out(length);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(hash)), 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(secret.data()),
                                          secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end()};
    const bool ok = context && EVP_KDF_derive(context, out.data(), out.size(), params) == 1;
    // Both calls accept null, so a failed fetch passes through here too and is freed before
    // refuse() throws.
    EVP_KDF_CTX_free(context);
    EVP_KDF_free(kdf);
    if (!ok)
        refuse("the keys could not be derived");
    return out;
}

} // namespace

std::unique_ptr<Tls13Records> Tls13Records::make(std::span<const std::uint8_t> secret, int cipherNid,
                                                 const EVP_MD* hash)
{
    // These three share the 12-byte nonce and 16-byte tag that open() counts on.
    if (cipherNid != NID_aes_128_gcm && cipherNid != NID_aes_256_gcm && cipherNid != NID_chacha20_poly1305)
        return nullptr;
    // Owned from here on, so the destructor frees the cipher context when a later step returns
    // early or throws.
    std::unique_ptr<Tls13Records> records(new Tls13Records());
    records->m_cipher = EVP_get_cipherbynid(cipherNid);
    records->m_hash = hash;
    records->m_secret.assign(secret.begin(), secret.end());
    records->m_context = EVP_CIPHER_CTX_new();
    if (!records->m_cipher || !hash || !records->m_context)
        return nullptr;
    records->m_keyLength = static_cast<std::size_t>(EVP_CIPHER_get_key_length(records->m_cipher));
    records->deriveKeys();
    return records;
}

Tls13Records::~Tls13Records()
{
    EVP_CIPHER_CTX_free(m_context);
    std::fill(m_secret.begin(), m_secret.end(), 0);
}

void Tls13Records::deriveKeys()
{
    std::vector<std::uint8_t> key = expandLabel(m_hash, m_secret, "key", m_keyLength);
    const std::vector<std::uint8_t> iv = expandLabel(m_hash, m_secret, "iv", m_iv.size());
    std::copy(iv.begin(), iv.end(), m_iv.begin());
    // Sets only the key; open() supplies a fresh nonce for each record.
    const bool ok = EVP_DecryptInit_ex(m_context, m_cipher, nullptr, key.data(), nullptr) == 1;
    std::fill(key.begin(), key.end(), 0);
    if (!ok)
        refuse("the key could not be set");
    m_sequence = 0;
}

bool Tls13Records::open(const std::uint8_t* header, std::span<std::uint8_t> body)
{
    // The least body is 17 bytes: the tag and one encrypted type byte.
    if (body.size() < kTag + 1)
        refuse("a record too short to hold anything");
    std::array<std::uint8_t, 12> nonce = m_iv;
    // The sequence number is XORed, big-endian, into the last eight bytes. Sequence 258 (0x0102)
    // changes nonce[11] by 2 and nonce[10] by 1.
    for (int i = 0; i < 8; ++i)
        nonce[nonce.size() - 1 - i] ^= static_cast<std::uint8_t>(m_sequence >> (8 * i));
    std::vector<std::uint8_t> plain(body.size() - kTag);
    int length = 0;
    int last = 0;
    // The header goes in without an output buffer, as authenticated data. The tag must be set
    // before the final call, which checks it; the plaintext is not looked at until that has
    // succeeded.
    const bool ok =
        EVP_DecryptInit_ex(m_context, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
        EVP_DecryptUpdate(m_context, nullptr, &length, header, kHeader) == 1 &&
        EVP_DecryptUpdate(m_context, plain.data(), &length, body.data(), static_cast<int>(plain.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_AEAD_SET_TAG, kTag, body.data() + plain.size()) == 1 &&
        EVP_DecryptFinal_ex(m_context, plain.data() + length, &last) == 1;
    if (!ok)
        refuse("a record that does not decrypt");
    // Counted before the type is handled: a key update resets the count to 0 in deriveKeys(), and
    // counting afterwards would spoil the next record's nonce.
    ++m_sequence;
    // The inner record: its content, its type, then zeros of padding.
    while (!plain.empty() && plain.back() == 0)
        plain.pop_back();
    if (plain.empty())
        refuse("a record without a type");
    const std::uint8_t type = plain.back();
    plain.pop_back();
    switch (type) {
    case kApplicationData:
        m_plain = std::move(plain);
        m_plainAt = 0;
        return !m_plain.empty();
    case kAlert:
        if (plain.size() == 2 && plain[1] == 0) { // close_notify
            // Remembered, so that later calls return 0 without touching the socket.
            m_ended = true;
            return false;
        }
        refuse("an alert from the sender");
    case kHandshake:
        // Only a key update may come after the handshake from a sender that was asked for nothing.
        if (plain.size() != 5 || plain[0] != kKeyUpdate || plain[1] != 0 || plain[2] != 0 || plain[3] != 1 ||
            plain[4] > 1)
            refuse("a handshake message after the handshake");
        // The next secret comes from the current one and has its length. The sender's next record
        // already uses the new keys.
        m_secret = expandLabel(m_hash, m_secret, "traffic upd", m_secret.size());
        deriveKeys();
        return false;
    default:
        refuse("a record of no known type");
    }
}

std::optional<std::size_t> Tls13Records::receiveSome(int fd, std::span<char> buffer)
{
    for (;;) {
        if (pending()) {
            // The buffer must have room: with an empty one the result 0 would look like the end of
            // the stream.
            const std::size_t n = std::min(buffer.size(), m_plain.size() - m_plainAt);
            std::memcpy(buffer.data(), m_plain.data() + m_plainAt, n);
            m_plainAt += n;
            if (!pending()) {
                // A fresh vector gives the memory back, where clear() would keep the capacity.
                m_plain = std::vector<std::uint8_t>();
                m_plainAt = 0;
            }
            return n;
        }
        if (m_ended)
            return 0;
        const std::size_t have = m_record.size();
        // First the header alone, then exactly the rest of its record, so no byte of the next one
        // is taken. Length bytes 1 and 44 mean a body of 300 and a want of 305; with 105 held,
        // recv asks for 200.
        const std::size_t want =
            have < kHeader ? kHeader : kHeader + (std::size_t{m_record[3]} << 8 | m_record[4]);
        m_record.resize(want);
        const ssize_t got = ::recv(fd, m_record.data() + have, want - have, MSG_DONTWAIT);
        if (got <= 0) {
            // Saved before the resize, which might change errno.
            const int err = errno;
            // Back to the bytes really received: the size tells the next call where to go on.
            m_record.resize(have);
            if (got < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR))
                return std::nullopt;
            if (got < 0 && err != ECONNRESET)
                throw ESocketError::fromErrno(err, "recv");
            // The stream's end, a record under way or not: its lines so far are its lines.
            m_record = std::vector<std::uint8_t>();
            return 0;
        }
        m_record.resize(have + static_cast<std::size_t>(got));
        // True once per record, when its header is complete. An empty body is refused here;
        // otherwise the next recv would ask for 0 bytes and its 0 would pass for the stream's end.
        if (m_record.size() == kHeader) {
            const std::size_t body = std::size_t{m_record[3]} << 8 | m_record[4];
            if (m_record[1] != 3 || body > kMostBody || body == 0 ||
                (m_record[0] != kApplicationData && m_record[0] != kChangeCipherSpec && m_record[0] != kAlert))
                refuse("bytes that are no TLS record");
            continue;
        }
        if (m_record.size() < want)
            continue;
        const std::uint8_t type = m_record[0];
        if (type == kAlert)
            refuse("an alert in the clear");
        const bool data = type == kApplicationData &&
                          open(m_record.data(), std::span(m_record).subspan(kHeader));
        // After a key update or a close_notify there is nothing to return, and the next round
        // reads on or finds m_ended set.
        m_record = std::vector<std::uint8_t>(); // a compatibility change_cipher_spec is dropped unread
        if (!data && !pending())
            continue;
    }
}
