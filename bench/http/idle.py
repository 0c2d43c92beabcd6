#!/usr/bin/env python3
"""Holds idle connections to a server for the HTTP benchmark: opens COUNT connections to
127.0.0.1:PORT that send nothing, prints "open N" when they are all connected, and keeps them
until standard input closes (or SECONDS pass).
    idle.py PORT COUNT [SECONDS]
"""
import resource
import socket
import sys
import time

port, count = int(sys.argv[1]), int(sys.argv[2])
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
if soft != resource.RLIM_INFINITY and soft < count + 100:
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(count + 100, hard), hard))
conns = []
for _ in range(count):
    try:
        conns.append(socket.create_connection(("127.0.0.1", port), timeout=10))
    except OSError as e:
        print("idle.py: stopped at %d connections: %s" % (len(conns), e), file=sys.stderr)
        break
print("open %d" % len(conns), flush=True)
import select  # noqa: E402
select.select([sys.stdin], [], [], seconds)
