#!/bin/sh
echo "failing editor was given ${1##*/}" | sed 's/[0-9][0-9]*/N/'
exit 1
