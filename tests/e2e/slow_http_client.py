#!/usr/bin/env python3
"""A client that opens a connection to HOST:PORT, sends the start of a
request line and never finishes it. Writes "connected" to READY_FILE once it
holds the connection, then waits up to SECONDS for the server to answer or
to close; prints what came back (the status line, or "closed"), or
"still open" when the server held on for all of it."""
import socket
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

from bounded_receive import receive_for

host, port, ready_file, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
sock = socket.create_connection((host, port), timeout=5)
sock.sendall(b"GET /metr")
with open(ready_file, "w") as f:
    f.write("connected\n")
received = bytearray()
ended = receive_for(sock, seconds, received.extend)
if ended == "timeout":
    print("still open")
elif received:
    print(bytes(received).split(b"\r\n", 1)[0].decode("latin-1"))
else:
    print("closed")
