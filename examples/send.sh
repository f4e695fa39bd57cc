#!/bin/sh
# SPDX-License-Identifier: MIT
# Sends one record: a start marker, a text line, a tone of 880 Hz and another text line.
# printf turns each \n into the LF that ends a line; nc -N closes the connection at the end.
printf '<start=1>\nZamówienie 17 opłacone\n<dzwiek=880>\nRazem: 250,00 zł\n' | nc -N 127.0.0.1 3356
