#!/bin/sh
# SPDX-License-Identifier: MIT
# Sends one record over TLS to the desk named (its name as its certificate gives it, or localhost):
# desk.pem is a copy of the desk's certyfikat.pem, which is trusted alone; sender.pem and
# sender.key are this sender's own. -no_ign_eof ends the connection when the input ends.
printf '<start=1>\nZamówienie 17 opłacone\n<dzwiek=880>\nRazem: 250,00 zł\n' |
  openssl s_client -quiet -no_ign_eof -connect "${1:-localhost}:3357" -verify_return_error \
    -CAfile desk.pem -verify_hostname "${1:-localhost}" -cert sender.pem -key sender.key 2>/dev/null
