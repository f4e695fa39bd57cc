#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Sends one record: a start marker, a text line, a tone of 880 Hz and another text line.
import socket


def send_signal(lines, host="127.0.0.1", port=3356):
    """Writes each line with LF alone at its end; the receiver never answers."""
    data = "".join(line + "\n" for line in lines).encode("utf-8")
    with socket.create_connection((host, port), timeout=5) as connection:
        connection.sendall(data)


send_signal(["<start=1>", "Zamówienie 17 opłacone", "<dzwiek=880>", "Razem: 250,00 zł"])
