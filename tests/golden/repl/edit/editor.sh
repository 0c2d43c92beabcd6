#!/bin/sh
# Writes a block with Windows line ends into the file it is given.
printf 'var fromEditor = 40 + 2\r\nfromEditor\r\n' > "$1"
