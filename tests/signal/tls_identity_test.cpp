// SPDX-License-Identifier: MIT
// The desk's TLS identity: made once, read alike after, as OpenSSL's own tools read it; and each
// pair of files that cannot be the identity refused, naming the file, with nothing written.
#include "signal/tls/tls_identity.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Checks that TlsIdentity::loadOrMake makes a certificate and key once, reads the same pair
// afterwards, and refuses pairs that do not fit. The openssl command line acts as an independent
// reader: run returns its output and error text together, followed by its exit status, so one
// string comparison covers both. The refusal test takes its material from identities made in other
// folders and checks the message, the file named and the folder's contents.
std::string run(const std::string& command)
{
    std::string out;
    if (std::FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        // pclose gives the raw wait status, so success reads "exit 0" but an exit code of 1 reads
        // "exit 256".
        out += "exit " + std::to_string(::pclose(p));
    }
    return out;
}

TEST(TlsIdentity, MadeOnceForTheHostThenReadAlikeAsOpenSslReadsIt)
{
    TempFolder folder;
    const TlsIdentity made = TlsIdentity::loadOrMake(folder.path(), "kasa-3");
    EXPECT_TRUE(made.made());
    const std::string certificate = folder.file(TlsIdentity::kCertificateFile);
    const std::string key = folder.file(TlsIdentity::kKeyFile);
    struct stat st{};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the key readable by its owner only";
    // No file under the temporary name may be left beside the finished key.
    EXPECT_FALSE(std::filesystem::exists(key + ".new"));

    // The different host name shows that existing files win: the fingerprint stays that of the
    // first certificate.
    const TlsIdentity read = TlsIdentity::loadOrMake(folder.path(), "another-name");
    EXPECT_FALSE(read.made());
    EXPECT_EQ(read.fingerprint(), made.fingerprint());

    // After its label, whose case differs between OpenSSL's versions.
    const std::string printed = run("openssl x509 -noout -fingerprint -sha256 -in " + certificate);
    // Everything after the first '=' is compared, including the line end and the exit status.
    EXPECT_EQ(printed.substr(printed.find('=') + 1), fingerprintText(made.fingerprint()) + "\nexit 0") << printed;
    const std::string text = run("openssl x509 -noout -text -in " + certificate);
    // "CN = kasa-3" in OpenSSL 3.0, "CN=kasa-3" in 3.5.
    const std::size_t subject = text.find("Subject: CN");
    ASSERT_NE(subject, std::string::npos) << text;
    // The search stops at the end of the subject line, because the name also appears among the
    // alternative names further down.
    EXPECT_NE(text.substr(subject, text.find('\n', subject) - subject).find("kasa-3"), std::string::npos) << text;
    EXPECT_NE(text.find("DNS:kasa-3, DNS:localhost, IP Address:127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("ASN1 OID: prime256v1"), std::string::npos) << text;
    // A sender may trust it as its own authority.
    EXPECT_EQ(run("openssl verify -CAfile " + certificate + " " + certificate), certificate + ": OK\nexit 0");
}

TEST(TlsIdentity, RefusesFilesThatCannotBeItNamingTheFileAndWritingNothing)
{
    TempFolder other;
    // Only the files matter here; their bytes are reused in the table below.
    TlsIdentity::loadOrMake(other.path(), "other");
    const std::string otherCertificate = readWholeFile(other.file(TlsIdentity::kCertificateFile));
    const std::string otherKey = readWholeFile(other.file(TlsIdentity::kKeyFile));
    // run adds its "exit" text to the key, which the table cuts off again with rfind.
    const std::string lockedKey =
        run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes256 -pass pass:x");

    const struct
    {
        const char* what;
        // Only null or not null counts; what gets written comes from certificateBytes.
        const char* certificate; // nullptr: no file
        std::string certificateBytes;
        // Empty means that no key file is written from the table.
        std::string keyBytes;
        const char* named;
        const char* message;
    } cases[] = {
        {"a certificate alone", "c", otherCertificate, "", TlsIdentity::kKeyFile, "Brak klucza "},
        {"a key alone", nullptr, "", otherKey, TlsIdentity::kCertificateFile, "Brak certyfikatu "},
        {"no certificate in the file", "c", "hello\n", otherKey, TlsIdentity::kCertificateFile,
         "nie jest certyfikatem PEM"},
        {"a key with a passphrase", "c", otherCertificate, lockedKey.substr(0, lockedKey.rfind("exit")),
         TlsIdentity::kKeyFile, "nie jest kluczem prywatnym PEM bez hasła"},
        {"the key of another certificate", "c", otherCertificate, "", TlsIdentity::kKeyFile, "nie należy do"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        if (c.certificate)
            writeWholeFile(folder.file(TlsIdentity::kCertificateFile), c.certificateBytes);
        if (!c.keyBytes.empty())
            writeWholeFile(folder.file(TlsIdentity::kKeyFile), c.keyBytes);
        // This row starts out like the first, a certificate alone; a valid key from a third
        // identity is added here, so the mismatch is the only thing wrong.
        if (std::string(c.what) == "the key of another certificate") {
            TempFolder third;
            TlsIdentity::loadOrMake(third.path(), "third");
            writeWholeFile(folder.file(TlsIdentity::kKeyFile), readWholeFile(third.file(TlsIdentity::kKeyFile)));
        }
        // Counted after the set-up, so a file that loadOrMake adds or removes before refusing
        // changes the number.
        const auto before = std::distance(std::filesystem::directory_iterator(folder.path()), {});
        try {
            TlsIdentity::loadOrMake(folder.path(), "desk");
            // Does not end the test, so the remaining rows still run.
            ADD_FAILURE() << c.what << ": taken";
        } catch (const ETlsError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
            EXPECT_EQ(e.object(), folder.file(c.named)) << c.what;
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), before) << c.what;
    }
}

} // namespace
