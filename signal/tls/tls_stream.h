// SPDX-License-Identifier: MIT
// TLS in front of a connection's bytes: the server's context (the desk's identity, TLS 1.2 and 1.3,
// the senders' certificates it admits) and, per connection, a handshake and reads that never block.
#pragma once

#include "signal/tls/tls13_records.h"
#include "signal/tls/tls_identity.h"
#include "text/fingerprint_list.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

class TlsContext
{
public:
    // Senders not on a non-empty `senders` list are refused at the handshake; with an empty one
    // no client certificate is asked for.
    TlsContext(const TlsIdentity& identity, FingerprintList senders);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* get() const { return m_context; }
    const FingerprintList& senders() const { return m_senders; }

private:
    SSL_CTX* m_context = nullptr;
    FingerprintList m_senders;
};

class TlsStream
{
public:
    // Over a connected non-blocking socket, which stays the caller's.
    TlsStream(const TlsContext& context, int fd);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    enum class Step { Done, WantRead, WantWrite, Refused };
    // One turn of the handshake, as far as the socket lets it go now.
    Step handshake();
    bool established() const { return m_established; }
    // Why the handshake was refused, and the sender's certificate fingerprint if it showed one.
    const std::string& refusal() const { return m_refusal; }
    const std::optional<Fingerprint>& peerFingerprint() const { return m_peer; }

    // As net::receiveSome, after the handshake: bytes read; 0 when the sender ended its stream (a
    // close_notify, or the connection's end); nullopt when nothing is ready. Raises ESocketError for
    // a record that cannot be read.
    std::optional<std::size_t> receiveSome(std::span<char> buffer);
    // Decrypted bytes are waiting in the layer, for the next receiveSome.
    bool pending() const;
    // The bytes it holds for a record under way or not yet taken (those the library holds aside).
    std::size_t buffered() const { return m_records ? m_records->buffered() : 0; }

    // OpenSSL's check of the sender's certificate: the fingerprint at depth 0 decides.
    static int verify(int preverified, struct x509_store_ctx_st* store);
    // OpenSSL's key log: the sender's application traffic secret is kept, for reading without it.
    static void keyLog(const SSL* ssl, const char* line);
    // Whether the connection is read without OpenSSL's connection object (TLS 1.3).
    bool lean() const { return m_records != nullptr; }

private:
    const TlsContext& m_context;
    const int m_fd;
    SSL* m_ssl = nullptr; // freed once the handshake is over, where the records are read here
    std::unique_ptr<Tls13Records> m_records;
    std::vector<std::uint8_t> m_senderSecret;
    bool m_established = false;
    std::string m_refusal;
    std::optional<Fingerprint> m_peer;
};
