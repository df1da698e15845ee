#!/usr/bin/env python3
"""The service manager's end of NOTIFY_SOCKET: a datagram socket of the test's
own. Writes each notice it receives as one line to OUT and the word "bound"
to READY_FILE once it listens. Ends after SECONDS at the latest."""
import socket
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

from bounded_receive import receive_for

path, out, ready_file, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind(path)
with open(ready_file, "w") as f:
    f.write("bound\n")
with open(out, "a", buffering=1) as notices:
    def write_notices(data):
        for line in data.decode("utf-8", "replace").splitlines():
            notices.write(line + "\n")
    receive_for(sock, seconds, write_notices)
