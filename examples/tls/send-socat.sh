#!/bin/sh
# SPDX-License-Identifier: MIT
# The same with socat: the desk's certificate trusted alone, this sender's shown.
printf '<start=1>\nZamówienie 17 opłacone\n<dzwiek=880>\nRazem: 250,00 zł\n' |
  socat - "OPENSSL:${1:-localhost}:3357,cafile=desk.pem,commonname=${1:-localhost},cert=sender.pem,key=sender.key"
