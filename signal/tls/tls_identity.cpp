// SPDX-License-Identifier: MIT
#include "signal/tls/tls_identity.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stateless deleter: the stream is closed on each way out of a scope, a throw included. The result
// of fclose is dropped, so a writer has to flush and check before the File goes.
struct CloseFile
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// Leans towards "there": lstat finds a dangling symbolic link too, and an error other than ENOENT,
// such as EACCES on the folder, also counts as present. loadOrMake then tries to read, or reports
// a missing partner, instead of making a new pair over something it could not see.
bool exists(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The result is non-null, so callers hand it straight to the PEM readers. The "e" in the mode
// keeps the descriptor out of programs started by exec.
File openForReading(const std::string& path, const char* what)
{
    File f(std::fopen(path.c_str(), "re"));
    if (!f)
        throw ETlsError(std::string("Nie można odczytać ") + what + " " + path + ": " + std::strerror(errno), path);
    return f;
}

// `value` is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. The certificate is issuer and subject at once, so its public key must be set before an
// extension is derived from it.
void addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // X509_add_ext stores a copy, so the extension is freed here on success as on failure; freeing
    // null does nothing. The -1 appends it after those already there.
    if (!extension || !X509_add_ext(certificate, extension, -1)) {
        X509_EXTENSION_free(extension);
        throw std::runtime_error("X509_add_ext");
    }
    X509_EXTENSION_free(extension);
}

// Written beside its final name, then renamed: a start that ends half-way leaves no half file to be
// read as the identity next time.
template <typename Write>
void writeNew(const std::string& path, mode_t mode, Write write)
{
    // A leftover from an interrupted start is removed first, since O_EXCL refuses a name that
    // exists. The file is therefore newly created and `mode` applies to it from the start, less
    // what the umask takes away.
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw ETlsError("Nie można zapisać " + path + ": " + std::strerror(errno), path);
    File f(::fdopen(fd, "w"));
    // Without a stream nothing owns the descriptor yet, so it is closed by hand; from here on the
    // File closes it.
    if (!f) {
        ::close(fd);
        throw ETlsError("Nie można zapisać " + path + ": " + std::strerror(errno), path);
    }
    // The order matters: fflush hands stdio's bytes to the kernel, fsync sends them to the disk,
    // and only then may the rename make them the identity. Each step runs only if the one before
    // it succeeded.
    const bool written = write(f.get()) && std::fflush(f.get()) == 0 && ::fsync(fd) == 0;
    f.reset();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved before unlink can change it. A PEM writer may fail without setting errno; a zero
        // is then reported as EIO.
        const int err = errno;
        ::unlink(temporary.c_str());
        throw ETlsError("Nie można zapisać " + path + ": " + std::strerror(err ? err : EIO), path);
    }
}

} // namespace

void TlsIdentity::FreeX509::operator()(X509* x) const
{
    X509_free(x);
}

void TlsIdentity::FreeKey::operator()(EVP_PKEY* k) const
{
    EVP_PKEY_free(k);
}

// Takes over both objects. The key may be null, as in certificateFingerprint, where only the
// certificate is used.
TlsIdentity::TlsIdentity(std::unique_ptr<X509, FreeX509> certificate, std::unique_ptr<EVP_PKEY, FreeKey> key,
                         bool made)
    : m_certificate(std::move(certificate)), m_key(std::move(key)), m_made(made)
{
}

// A moved-from identity holds a null certificate and key but keeps its m_made, so it is fit only
// for assignment or destruction.
TlsIdentity::TlsIdentity(TlsIdentity&&) noexcept = default;
TlsIdentity& TlsIdentity::operator=(TlsIdentity&&) noexcept = default;
TlsIdentity::~TlsIdentity() = default;

Fingerprint TlsIdentity::fingerprint() const
{
    Fingerprint digest{};
    unsigned int length = 0;
    X509_digest(m_certificate.get(), EVP_sha256(), digest.data(), &length);
    return digest;
}

std::pair<std::unique_ptr<X509, TlsIdentity::FreeX509>, std::unique_ptr<EVP_PKEY, TlsIdentity::FreeKey>>
TlsIdentity::makePair(const std::string& hostName)
{
    std::unique_ptr<EVP_PKEY, FreeKey> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, FreeX509> certificate(X509_new());
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
    // The null checks come first because the calls after them use these objects. A random serial
    // of at most 127 bits is positive and fits 16 bytes with the sign bit clear. The validity runs
    // from now for 3650 days, which is ten years less the leap days.
    if (!key || !certificate || !serial || !X509_set_version(certificate.get(), X509_VERSION_3) ||
        !BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) ||
        !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) ||
        !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), 3650, 0, nullptr) ||
        !X509_set_pubkey(certificate.get(), key.get()))
        throw std::runtime_error("TLS: the certificate could not be made");
    // Points into the certificate, which keeps ownership: the entry added below changes the
    // subject in place.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // A common name holds at most 64 characters, and OpenSSL refuses a longer one, so a
    // 70-character ASCII host name keeps its first 64.
    const std::string subject = hostName.empty() ? "localhost" : hostName.substr(0, 64);
    if (!X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(subject.c_str()), -1, -1, 0) ||
        !X509_set_issuer_name(certificate.get(), name))
        throw std::runtime_error("TLS: the certificate could not be named");
    // Its own authority, so that a sender may trust it as its CA file as well as pin it.
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    // "hash" is computed from the certificate's public key, so X509_set_pubkey has to come
    // earlier.
    addExtension(certificate.get(), NID_subject_key_identifier, "hash");
    addExtension(certificate.get(), NID_subject_alt_name,
                 ("DNS:" + subject + (subject == "localhost" ? "" : ",DNS:localhost") + ",IP:127.0.0.1").c_str());
    // Signing comes last because the signature covers the names, dates and extensions; a field
    // changed afterwards would make it invalid. The call returns the signature's size, 0 on
    // failure.
    if (!X509_sign(certificate.get(), key.get(), EVP_sha256()))
        throw std::runtime_error("TLS: the certificate could not be signed");

    return {std::move(certificate), std::move(key)};
}

Fingerprint TlsIdentity::certificateFingerprint(const std::string& folder)
{
    const std::string path = folder + "/" + kCertificateFile;
    // The temporary File lives until the end of the full expression, so the file stays open while
    // it is parsed and is closed straight after.
    std::unique_ptr<X509, FreeX509> certificate(
        PEM_read_X509(openForReading(path, "certyfikatu TLS").get(), nullptr, nullptr, nullptr));
    if (!certificate)
        throw ETlsError("Plik " + path + " nie jest certyfikatem PEM", path);
    return TlsIdentity(std::move(certificate), nullptr, false).fingerprint();
}

TlsIdentity TlsIdentity::loadOrMake(const std::string& folder, const std::string& hostName)
{
    const std::string certificatePath = folder + "/" + kCertificateFile;
    const std::string keyPath = folder + "/" + kKeyFile;
    // Both answers are taken before anything is written, and they choose between the cases: both
    // read, one alone refused, neither made.
    const bool haveCertificate = exists(certificatePath);
    const bool haveKey = exists(keyPath);

    if (haveCertificate && haveKey) {
        std::unique_ptr<X509, FreeX509> certificate(
            PEM_read_X509(openForReading(certificatePath, "certyfikatu TLS").get(), nullptr, nullptr, nullptr));
        if (!certificate)
            throw ETlsError("Plik " + certificatePath + " nie jest certyfikatem PEM", certificatePath);
        // No passphrase: the desk starts unattended, so the key is kept by its file's rights.
        std::unique_ptr<EVP_PKEY, FreeKey> key(PEM_read_PrivateKey(
            openForReading(keyPath, "klucza TLS").get(), nullptr,
            [](char*, int, int, void*) { return 0; }, nullptr));
        // The callback supplies no characters in place of OpenSSL's terminal prompt, so an
        // encrypted key ends here as an error instead of waiting for someone to type.
        if (!key)
            throw ETlsError("Plik " + keyPath + " nie jest kluczem prywatnym PEM bez hasła", keyPath);
        if (X509_check_private_key(certificate.get(), key.get()) != 1)
            throw ETlsError("Klucz " + keyPath + " nie należy do certyfikatu " + certificatePath, keyPath);
        return TlsIdentity(std::move(certificate), std::move(key), false);
    }
    // A lone file is refused, not completed: a new pair would have another fingerprint than the
    // one senders have pinned. The error's object is the missing file.
    if (haveCertificate)
        throw ETlsError("Brak klucza " + keyPath + " do certyfikatu " + certificatePath, keyPath);
    if (haveKey)
        throw ETlsError("Brak certyfikatu " + certificatePath + " do klucza " + keyPath, certificatePath);

    auto made = makePair(hostName);
    std::unique_ptr<X509, FreeX509>& certificate = made.first;
    std::unique_ptr<EVP_PKEY, FreeKey>& key = made.second;
    // The key goes first, unencrypted, as the reading branch expects. If the certificate's write
    // then fails, the key stands alone and the next call reports that instead of making another
    // pair.
    writeNew(keyPath, 0600, [&](std::FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    writeNew(certificatePath, 0644, [&](std::FILE* f) { return PEM_write_X509(f, certificate.get()) == 1; });
    // The pointers are moved only now, since both write callbacks above still use them.
    return TlsIdentity(std::move(certificate), std::move(key), true);
}
