// SPDX-License-Identifier: MIT
// A TLS sender's records read after the handshake, the way an idle connection keeps them (without
// the library's connection object, for TLS 1.3), against OpenSSL's own client over a socket pair:
// every byte in order across records and key updates, the close_notify, the stream's end, and a
// record that was tampered with.
#include "signal/socket_error.h"
#include "signal/tls/tls_identity.h"
#include "signal/tls/tls_stream.h"
#include "tests/support/temp_folder.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <string>

namespace {

// Runs a TlsStream as the server against an OpenSSL client, once for each row of a table, and
// compares all that the server read with the row's text. The two ends first shake hands in one
// thread, taking turns on non-blocking sockets. Then the client's socket is made blocking and a
// second thread runs the row's send function, while readAll collects the bytes in the first.
// readAll closes its text with a marker, so that an end, a failure and a stall give different
// results.
struct Pair
{
    int server = -1, client = -1;
    Pair()
    {
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        server = sv[0];
        client = sv[1];
        ::fcntl(server, F_SETFL, O_NONBLOCK);
    }
    ~Pair()
    {
        ::close(server);
        if (client >= 0)
            ::close(client);
    }
};

// What the server reads until the stream ends (or a failure's text, after what came before it).
std::string readAll(TlsStream& stream, int fd)
{
    // Lives outside the try, so that bytes received before a failure stay in front of its text.
    std::string got;
    // Smaller than a full TLS record of 16384 bytes, so such a record takes several calls to hand
    // over.
    char buffer[7000];
    for (;;) {
        try {
            const auto n = stream.receiveSome(buffer);
            if (!n) {
                pollfd ready{fd, POLLIN, 0};
                // A 0 means 10 s without input or an end. No row expects the marker this leads to,
                // so a stalled stream fails its row.
                if (::poll(&ready, 1, 10000) == 0)
                    break;
                continue;
            }
            if (*n == 0)
                return got + "<end>";
            got.append(buffer, *n);
        } catch (const ESocketError& e) {
            return got + "<failed: " + e.what() + ">";
        }
    }
    return got + "<nothing more>";
}

struct RecordCase
{
    const char* what;
    bool tls12;
    // Runs in the sender thread; fd is the socket under the SSL object, for bytes that must bypass
    // its encryption.
    std::function<void(SSL* client, int fd)> send;
    std::string expected;
};

void write(SSL* client, const std::string& bytes)
{
    // A failed ASSERT leaves only this function: the row's later steps still run.
    ASSERT_EQ(SSL_write(client, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
}

TEST(TlsRecords, EveryByteInOrderUntilTheEndOrAFailure)
{
    TempFolder folder;
    const TlsIdentity desk = TlsIdentity::loadOrMake(folder.path(), "desk");
    const TlsContext context(desk, FingerprintList());
    const std::string big(100000, 'x');
    const RecordCase cases[] = {
        {"a byte a record", false,
         [](SSL* c, int) {
             for (char ch : std::string("one\ntwo\n"))
                 write(c, std::string(1, ch));
             SSL_shutdown(c);
         },
         "one\ntwo\n<end>"},
        {"records of the largest size", false, [&](SSL* c, int) { write(c, big); SSL_shutdown(c); }, big + "<end>"},
        {"key updates between records", false,
         [](SSL* c, int) {
             write(c, "before\n");
             // This only schedules the update; it goes out with the next write, whose data then
             // uses the new key.
             SSL_key_update(c, SSL_KEY_UPDATE_NOT_REQUESTED);
             write(c, "after one\n");
             SSL_key_update(c, SSL_KEY_UPDATE_REQUESTED);
             write(c, "after two\n");
             SSL_shutdown(c);
         },
         "before\nafter one\nafter two\n<end>"},
        {"the stream's end without a close_notify", false, [](SSL* c, int) { write(c, "last\n"); }, "last\n<end>"},
        {"the stream's end in the middle of a record", false,
         [](SSL* c, int fd) {
             write(c, "whole\n");
             // Half a record, by hand: a header promising more than comes.
             const unsigned char half[] = {23, 3, 3, 0, 40, 1, 2, 3};
             // The length bytes 0 and 40 announce 40 bytes and 3 follow: the unfinished record
             // must add neither data nor a failure.
             ASSERT_EQ(::send(fd, half, sizeof half, 0), static_cast<ssize_t>(sizeof half));
         },
         "whole\n<end>"},
        {"a record tampered with", false,
         [](SSL* c, int fd) {
             write(c, "good\n");
             const unsigned char forged[] = {23, 3, 3, 0, 20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                             11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
             // Here 20 bytes are announced and 20 follow, so the record is complete and fails at
             // decryption, not for want of input.
             ASSERT_EQ(::send(fd, forged, sizeof forged, 0), static_cast<ssize_t>(sizeof forged));
         },
         "good\n<failed: TLS: a record that does not decrypt>"},
        {"a TLS 1.2 sender, read by the library", true,
         [](SSL* c, int) {
             write(c, "old\n");
             SSL_shutdown(c);
         },
         "old\n<end>"},
    };
    for (const RecordCase& row : cases) {
        SCOPED_TRACE(row.what);
        Pair pair;
        TlsStream server(context, pair.server);
        SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_options(clientContext, SSL_OP_IGNORE_UNEXPECTED_EOF);
        if (row.tls12)
            SSL_CTX_set_max_proto_version(clientContext, TLS1_2_VERSION);
        SSL* client = SSL_new(clientContext);
        SSL_set_fd(client, pair.client);
        ::fcntl(pair.client, F_SETFL, O_NONBLOCK);
        SSL_set_connect_state(client);
        bool serverDone = false, clientDone = false;
        // Neither side may block, as the other's answer comes from this same thread. The limit of
        // 100 turns makes a stuck handshake fail below.
        for (int turn = 0; turn < 100 && !(serverDone && clientDone); ++turn) {
            if (!clientDone)
                clientDone = SSL_do_handshake(client) == 1;
            if (!serverDone)
                serverDone = server.handshake() == TlsStream::Step::Done;
        }
        ASSERT_TRUE(serverDone && clientDone);
        EXPECT_EQ(server.lean(), !row.tls12);
        // With a blocking socket SSL_write returns once everything is written; otherwise a full
        // buffer would fail the check in write().
        const int flags = ::fcntl(pair.client, F_GETFL);
        ::fcntl(pair.client, F_SETFL, flags & ~O_NONBLOCK);
        // The writes in a thread of their own: the largest would fill the pair's buffer.
        std::thread sender([&] {
            // The write side is shut after this, so the server sees the stream end even in rows
            // that send no close_notify.
            row.send(client, pair.client);
            ::shutdown(pair.client, SHUT_WR);
        });
        const std::string got = readAll(server, pair.server);
        // The thread uses the client, so it must be over before SSL_free.
        sender.join();
        EXPECT_EQ(got.size(), row.expected.size());
        EXPECT_TRUE(got == row.expected) << got.substr(0, 200);
        SSL_free(client);
        SSL_CTX_free(clientContext);
        // OpenSSL's error queue belongs to the thread; errors left by this row could be taken for
        // the next one's.
        ERR_clear_error();
    }
}

} // namespace
