// SPDX-License-Identifier: MIT
// A TLS 1.3 sender's records read without OpenSSL's connection object, once its handshake is over:
// what an idle connection keeps is its key, its nonce and a cipher context, a kilobyte or so instead
// of the library's tens. The receiver never writes, so only the sender's direction is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_md_st EVP_MD;

class Tls13Records
{
public:
    // From the sender's application traffic secret, the AEAD of the cipher suite (its NID) and its
    // hash; nullptr for a suite it does not know (CCM's short tags, say).
    static std::unique_ptr<Tls13Records> make(std::span<const std::uint8_t> secret, int cipherNid,
                                              const EVP_MD* hash);
    ~Tls13Records();
    Tls13Records(const Tls13Records&) = delete;
    Tls13Records& operator=(const Tls13Records&) = delete;

    // As net::receiveSome: application data read into buffer; 0 at the sender's close_notify or
    // the connection's end; nullopt when nothing whole is ready. Raises ESocketError for a record
    // that does not decrypt, an alert, or anything else a sender may not send.
    std::optional<std::size_t> receiveSome(int fd, std::span<char> buffer);
    // Decrypted bytes wait here for the next receiveSome.
    bool pending() const { return m_plainAt < m_plain.size(); }
    std::size_t buffered() const { return m_record.capacity() + m_plain.capacity(); }

private:
    Tls13Records() = default;
    void deriveKeys();
    // A whole record's body decrypted into m_plain; false for one that carried no data (a key
    // update). Raises ESocketError.
    bool open(const std::uint8_t* header, std::span<std::uint8_t> body);

    EVP_CIPHER_CTX* m_context = nullptr;
    const EVP_CIPHER* m_cipher = nullptr;
    const EVP_MD* m_hash = nullptr;
    std::vector<std::uint8_t> m_secret; // for the next key update
    std::size_t m_keyLength = 0;
    std::array<std::uint8_t, 12> m_iv{};
    std::uint64_t m_sequence = 0;
    bool m_ended = false;
    // Only while a record is under way, or its data is not all taken: empty, and freed, when idle.
    std::vector<std::uint8_t> m_record;
    std::vector<std::uint8_t> m_plain;
    std::size_t m_plainAt = 0;
};
