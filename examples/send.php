<?php
// SPDX-License-Identifier: MIT
// Sends one record: a start marker, a text line, a tone of 880 Hz and another text line.

function send_signal(array $lines, string $host = '127.0.0.1', int $port = 3356): void
{
    $connection = @fsockopen($host, $port, $errno, $errstr, 5);
    if ($connection === false) {
        throw new RuntimeException("QZR Signal Receiver at $host:$port: $errstr ($errno)");
    }
    // LF alone ends each line ("\r\n" would put a CR into the line); the receiver never answers.
    fwrite($connection, implode('', array_map(fn($line) => $line . "\n", $lines)));
    fclose($connection);
}

send_signal(['<start=1>', 'Zamówienie 17 opłacone', '<dzwiek=880>', 'Razem: 250,00 zł']);
