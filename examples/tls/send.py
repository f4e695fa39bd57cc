#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Sends one record over TLS: desk.pem (a copy of the desk's certyfikat.pem) is the one certificate
# trusted; sender.pem and sender.key are this sender's own, which the desk may pin.
import socket
import ssl
import sys


def send_signal(lines, host="localhost", port=3357):
    """Writes each line with LF alone at its end; the receiver never answers."""
    context = ssl.create_default_context(cafile="desk.pem")
    context.load_cert_chain("sender.pem", "sender.key")
    data = "".join(line + "\n" for line in lines).encode("utf-8")
    with socket.create_connection((host, port), timeout=5) as raw:
        with context.wrap_socket(raw, server_hostname=host) as connection:
            connection.sendall(data)


send_signal(["<start=1>", "Zamówienie 17 opłacone", "<dzwiek=880>", "Razem: 250,00 zł"],
            *sys.argv[1:2])
