// SPDX-License-Identifier: MIT
// The desk's TLS identity: its certificate and private key, two PEM files beside the executable,
// made at the first start that asks for TLS when neither is there.
#pragma once

#include "base/failure.h"
#include "text/fingerprint_list.h"

#include <memory>
#include <string>
#include <utility>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// A certificate or key that cannot be read, made or used: a TLS setting that cannot be met. The
// object is the file.
class ETlsError : public ReceiverFailure
{
public:
    ETlsError(const std::string& message, std::string file)
        : ReceiverFailure(FailureKind::Settings, message, std::move(file))
    {
    }
};

class TlsIdentity
{
public:
    static constexpr const char* kCertificateFile = "certyfikat.pem";
    static constexpr const char* kKeyFile = "klucz.pem";

    // The files in `folder`: read when both are there (the key must be the certificate's); made when
    // neither is, for `hostName` (a P-256 key readable by its owner only, a certificate signed by it
    // for ten years); ETlsError when one is there alone, or either cannot be read or written.
    static TlsIdentity loadOrMake(const std::string& folder, const std::string& hostName);
    // The fingerprint of the certificate in `folder`, reading nothing else and making nothing;
    // ETlsError when it is not there or cannot be read.
    static Fingerprint certificateFingerprint(const std::string& folder);

    TlsIdentity(TlsIdentity&&) noexcept;
    TlsIdentity& operator=(TlsIdentity&&) noexcept;
    ~TlsIdentity();

    bool made() const { return m_made; }
    // The SHA-256 of the certificate's DER bytes, which senders pin.
    Fingerprint fingerprint() const;
    X509* certificate() const { return m_certificate.get(); }
    EVP_PKEY* key() const { return m_key.get(); }

private:
    struct FreeX509
    {
        void operator()(X509* x) const;
    };
    struct FreeKey
    {
        void operator()(EVP_PKEY* k) const;
    };
    TlsIdentity(std::unique_ptr<X509, FreeX509> certificate, std::unique_ptr<EVP_PKEY, FreeKey> key, bool made);
    // A new key and the certificate it signs for the host, not yet written anywhere.
    static std::pair<std::unique_ptr<X509, FreeX509>, std::unique_ptr<EVP_PKEY, FreeKey>>
    makePair(const std::string& hostName);

    std::unique_ptr<X509, FreeX509> m_certificate;
    std::unique_ptr<EVP_PKEY, FreeKey> m_key;
    bool m_made = false;
};
