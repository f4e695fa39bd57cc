// SPDX-License-Identifier: MIT
// A TLS listener in-process over loopback, spoken to by a blocking OpenSSL client in a thread of its
// own as a sender program would: lines through the handshake byte for byte, the senders' pins, and
// everything that is refused (another certificate, none, plaintext, a handshake that never ends).
#include "signal/listener.h"
#include "signal/tls/tls_identity.h"
#include "signal/tls/tls_stream.h"
#include "tests/signal/loopback.h"
#include "tests/support/temp_folder.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A sender: connects, shakes hands showing `identity` (if any), writes `bytes`, closes as PHP's
// fclose does (a close_notify). Returns whether the handshake succeeded.
bool sendOverTls(std::uint16_t port, const TlsIdentity* identity, const std::string& bytes)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // The receiver never answers, not even with a close_notify: its close ends the stream.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (identity) {
        SSL_CTX_use_certificate(context, identity->certificate());
        SSL_CTX_use_PrivateKey(context, identity->key());
    }
    const int fd = connectTo(port);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    bool ok = SSL_connect(ssl) == 1;
    if (ok && !bytes.empty())
        ok = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    if (ok) {
        // In TLS 1.3 the server's verdict on a client certificate comes after the client's own
        // handshake ends: a read sees the alert, or the server's close.
        SSL_shutdown(ssl);
        char byte;
        ok = SSL_read(ssl, &byte, 1) <= 0 && SSL_get_error(ssl, 0) == SSL_ERROR_ZERO_RETURN;
    }
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(context);
    ERR_clear_error();
    return ok;
}

class TlsListening : public testing::Test
{
protected:
    void start(FingerprintList senders)
    {
        context = std::make_unique<TlsContext>(desk, std::move(senders));
        listener.setTls(context.get());
        listener.setPort(0);
        listener.setActive(true);
        port = listener.localPort();
        ASSERT_NE(port, 0);
    }
    // The sender's work in its own thread while the event loop runs here.
    bool send(const TlsIdentity* identity, const std::string& bytes)
    {
        std::atomic<int> result{-1};
        std::thread sender([&] { result = sendOverTls(port, identity, bytes) ? 1 : 0; });
        waitUntil([&] { return result != -1; }, 10000);
        sender.join();
        return result == 1;
    }

    TempFolder deskFolder, senderFolder, strangerFolder;
    TlsIdentity desk = TlsIdentity::loadOrMake(deskFolder.path(), "desk");
    TlsIdentity sender = TlsIdentity::loadOrMake(senderFolder.path(), "shop");
    TlsIdentity stranger = TlsIdentity::loadOrMake(strangerFolder.path(), "stranger");
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    Recorder recorder;
    Listener listener{recorder, nullptr, [this] { return now; }};
    std::unique_ptr<TlsContext> context;
    std::uint16_t port = 0;
};

TEST_F(TlsListening, APinnedSendersLinesComeByteForByteOnIdsApartFromPlainOnes)
{
    start(FingerprintList({sender.fingerprint()}));
    const std::string bytes = "Zam\xc3\xb3wienie 17\n<dzwiek=880>\nno line end";
    EXPECT_TRUE(send(&sender, bytes));
    ASSERT_TRUE(waitUntil([&] { return recorder.allLines() == Lines{"Zam\xc3\xb3wienie 17", "<dzwiek=880>",
                                                                      "no line end"}; }));
    EXPECT_GE(recorder.calls.front().connection, std::uint64_t{1} << 63);
    EXPECT_TRUE(waitUntil([&] { return listener.connectionCount() == 0; }));
}

TEST_F(TlsListening, WithoutPinsAnySenderIsTakenCertificateOrNot)
{
    start(FingerprintList());
    EXPECT_TRUE(send(nullptr, "first\n"));
    EXPECT_TRUE(send(&stranger, "second\n"));
    EXPECT_TRUE(waitUntil([&] { return recorder.allLines() == Lines{"first", "second"}; }));
}

TEST_F(TlsListening, RefusedAtTheHandshakeWithNothingTaken)
{
    start(FingerprintList({sender.fingerprint()}));
    EXPECT_FALSE(send(&stranger, "from a stranger\n")) << "another certificate";
    EXPECT_FALSE(send(nullptr, "from nobody\n")) << "no certificate";
    {
        Sender plain(port); // plaintext on the TLS port
        plain.send("hello\n");
        EXPECT_TRUE(waitUntil([&] { return plain.closedByPeer(0); }));
    }
    EXPECT_TRUE(waitUntil([&] { return listener.connectionCount() == 0; }));
    // A pinned sender still gets through after them.
    EXPECT_TRUE(send(&sender, "after them\n"));
    EXPECT_TRUE(waitUntil([&] { return recorder.allLines() == Lines{"after them"}; }));
}

TEST_F(TlsListening, AHandshakeThatNeverEndsIsDroppedAfterItsTime)
{
    start(FingerprintList());
    Sender silent(port);
    ASSERT_TRUE(waitUntil([&] { return listener.connectionCount() == 1; }));
    // Looked at as each silence ends: kept until its time is up, then dropped at the next look.
    const auto start = now;
    while (now - start < ClientSocket::kHandshakeTime - std::chrono::milliseconds(ClientSocket::kSilenceMs)) {
        now += std::chrono::milliseconds(ClientSocket::kSilenceMs);
        listener.takeDueSilences();
        QCoreApplication::processEvents();
        ASSERT_EQ(listener.connectionCount(), 1u) << "dropped before its time";
    }
    for (int i = 0; i < 2; ++i) {
        now += std::chrono::milliseconds(ClientSocket::kSilenceMs);
        listener.takeDueSilences();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(listener.connectionCount(), 0u);
    EXPECT_TRUE(silent.closedByPeer(2000));
}

// Its unfinished line is taken whole once its sender's silence is over, as over plain TCP.
TEST_F(TlsListening, ASenderThatStopsInTheMiddleOfARecordIsASilence)
{
    start(FingerprintList());
    std::atomic<bool> sent{false}, done{false};
    std::thread sender([&] {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        const int fd = connectTo(port);
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1 && SSL_write(ssl, "no line end yet", 15) == 15) {
            const unsigned char half[] = {23, 3, 3, 0, 40, 1, 2, 3};
            ::send(fd, half, sizeof half, 0);
        }
        sent = true;
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SSL_free(ssl);
        ::close(fd);
        SSL_CTX_free(context);
    });
    ASSERT_TRUE(waitUntil([&] { return sent.load(); }, 10000));
    // Read as far as it goes: nothing is a whole line yet.
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(recorder.allLines().empty());
    now += std::chrono::milliseconds(ClientSocket::kSilenceMs + 10);
    listener.takeDueSilences();
    EXPECT_TRUE(waitUntil([&] { return recorder.allLines() == Lines{"no line end yet"}; }));
    EXPECT_EQ(listener.connectionCount(), 1u) << "still open: its sender only fell silent";
    done = true;
    sender.join();
}

} // namespace
