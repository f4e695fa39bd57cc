#!/bin/sh
# SPDX-License-Identifier: MIT
# The same with ncat (nmap's): --ssl-verify checks the desk's certificate against desk.pem.
printf '<start=1>\nZamówienie 17 opłacone\n<dzwiek=880>\nRazem: 250,00 zł\n' |
  ncat --ssl --ssl-verify --ssl-trustfile desk.pem --ssl-cert sender.pem --ssl-key sender.key "${1:-localhost}" 3357
