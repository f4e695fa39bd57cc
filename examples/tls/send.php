<?php
// SPDX-License-Identifier: MIT
// Sends one record over TLS, pinning the desk by its certificate's fingerprint (printed at its
// start, and by qzr-signal-receiver --fingerprint), showing this sender's certificate.

function send_signal(array $lines, string $deskFingerprint, string $host = 'localhost', int $port = 3357): void
{
    $context = stream_context_create(['ssl' => [
        'peer_fingerprint' => ['sha256' => str_replace(':', '', $deskFingerprint)],
        'verify_peer' => false,      // the fingerprint is the check: the certificate is the desk's own
        'verify_peer_name' => false,
        'local_cert' => 'sender.pem',
        'local_pk' => 'sender.key',
    ]]);
    $connection = @stream_socket_client("tls://$host:$port", $errno, $errstr, 5, STREAM_CLIENT_CONNECT, $context);
    if ($connection === false) {
        throw new RuntimeException("QZR Signal Receiver at $host:$port over TLS: $errstr ($errno)");
    }
    // LF alone ends each line; the receiver never answers.
    fwrite($connection, implode('', array_map(fn($line) => $line . "\n", $lines)));
    fclose($connection);
}

send_signal(['<start=1>', 'Zamówienie 17 opłacone', '<dzwiek=880>', 'Razem: 250,00 zł'],
            trim(file_get_contents('desk-fingerprint.txt')), $argv[1] ?? 'localhost');
