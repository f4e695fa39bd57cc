// SPDX-License-Identifier: MIT
#include "signal/tls/tls_stream.h"

#include "signal/socket_error.h"
#include "text/hex_digit.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <new>
#include <stdexcept>

namespace {

int streamIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

std::string lastError()
{
    const unsigned long code = ERR_peek_last_error();
    char text[256] = "";
    if (code)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return code ? text : "the connection ended";
}

} // namespace

TlsContext::TlsContext(const TlsIdentity& identity, FingerprintList senders) : m_senders(std::move(senders))
{
    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context)
        throw std::bad_alloc();
    // The library's secure defaults, less what a line receiver never needs: nothing older than
    // TLS 1.2, no renegotiation, no sessions kept for resumption (each sender's connection is short,
    // and a kept session is memory).
    if (!SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION) ||
        SSL_CTX_use_certificate(m_context, identity.certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(m_context, identity.key()) != 1) {
        SSL_CTX_free(m_context);
        throw std::runtime_error("TLS: the identity could not be used: " + lastError());
    }
    // A sender that closes its socket without a close_notify ends its stream as over plain TCP: its
    // lines so far are its lines, an unfinished last one included.
    SSL_CTX_set_options(m_context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(m_context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(m_context, 0);
    // An idle connection keeps no read or write buffer.
    SSL_CTX_set_mode(m_context, SSL_MODE_RELEASE_BUFFERS);
    if (!m_senders.anyone())
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &TlsStream::verify);
    SSL_CTX_set_keylog_callback(m_context, &TlsStream::keyLog);
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(m_context);
}

TlsStream::TlsStream(const TlsContext& context, int fd) : m_context(context), m_fd(fd)
{
    m_ssl = SSL_new(context.get());
    if (!m_ssl)
        throw std::bad_alloc();
    SSL_set_ex_data(m_ssl, streamIndex(), this);
    if (SSL_set_fd(m_ssl, fd) != 1) {
        SSL_free(m_ssl);
        throw std::bad_alloc();
    }
    SSL_set_accept_state(m_ssl);
}

TlsStream::~TlsStream()
{
    SSL_free(m_ssl);
}

// The chain is the sender's own affair: what decides is the fingerprint of its certificate.
int TlsStream::verify(int, x509_store_ctx_st* store)
{
    if (X509_STORE_CTX_get_error_depth(store) != 0)
        return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = static_cast<TlsStream*>(SSL_get_ex_data(ssl, streamIndex()));
    Fingerprint digest{};
    unsigned int length = 0;
    if (!X509_digest(X509_STORE_CTX_get_current_cert(store), EVP_sha256(), digest.data(), &length))
        return 0;
    self->m_peer = digest;
    return self->m_context.senders().allows(digest) ? 1 : 0;
}

void TlsStream::keyLog(const SSL* ssl, const char* line)
{
    static constexpr std::string_view kSender = "CLIENT_TRAFFIC_SECRET_0 ";
    const std::string_view text(line);
    if (text.substr(0, kSender.size()) != kSender)
        return;
    const std::string_view hex = text.substr(text.rfind(' ') + 1);
    auto* self = static_cast<TlsStream*>(SSL_get_ex_data(ssl, streamIndex()));
    self->m_senderSecret.clear();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        self->m_senderSecret.push_back(
            static_cast<std::uint8_t>(hexDigitValue(hex[i]) * 16 + hexDigitValue(hex[i + 1])));
}

TlsStream::Step TlsStream::handshake()
{
    ERR_clear_error();
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        m_established = true;
        // An idle connection then keeps a cipher context where the library kept tens of kilobytes.
        // Nothing may wait inside the library: a record it has read is not read again here.
        const SSL_CIPHER* cipher = SSL_get_current_cipher(m_ssl);
        if (SSL_version(m_ssl) == TLS1_3_VERSION && !SSL_has_pending(m_ssl) && !m_senderSecret.empty() && cipher)
            m_records = Tls13Records::make(m_senderSecret, SSL_CIPHER_get_cipher_nid(cipher),
                                           SSL_CIPHER_get_handshake_digest(cipher));
        std::fill(m_senderSecret.begin(), m_senderSecret.end(), 0);
        m_senderSecret = std::vector<std::uint8_t>();
        if (m_records) {
            SSL_free(m_ssl);
            m_ssl = nullptr;
        }
        return Step::Done;
    }
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return Step::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Step::WantWrite;
    default:
        if (m_peer && !m_context.senders().allows(*m_peer))
            m_refusal = "its certificate is not among tls nadawcy";
        else if (!m_peer && !m_context.senders().anyone())
            m_refusal = "it showed no certificate";
        else
            m_refusal = lastError();
        ERR_clear_error();
        return Step::Refused;
    }
}

std::optional<std::size_t> TlsStream::receiveSome(std::span<char> buffer)
{
    if (m_records)
        return m_records->receiveSome(m_fd, buffer);
    ERR_clear_error();
    std::size_t got = 0;
    if (SSL_read_ex(m_ssl, buffer.data(), buffer.size(), &got) == 1)
        return got;
    const int err = SSL_get_error(m_ssl, 0);
    switch (err) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return std::nullopt;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0)
            throw ESocketError::fromErrno(errno ? errno : ECONNRESET, "recv");
        [[fallthrough]];
    default:
        throw ESocketError("TLS: " + lastError(), "recv");
    }
}

bool TlsStream::pending() const
{
    return m_records ? m_records->pending() : SSL_pending(m_ssl) > 0;
}
