#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes a sender's certificate and key, sender.pem and sender.key in this folder, and prints the
# certificate's SHA-256 fingerprint: put it in the desk's [TLS] nadawcy. Keep sender.key secret.
umask 077
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 -subj "/CN=$(hostname)" \
  -keyout sender.key -out sender.pem 2>/dev/null
openssl x509 -noout -fingerprint -sha256 -in sender.pem
