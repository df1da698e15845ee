"""What the e2e tests' socket helpers share: receiving from a socket for at
most a given time, each piece handed on as it comes."""
import socket
import time


def receive_for(sock, seconds, on_data):
    """Hands every piece received to on_data until `seconds` have passed.
    Returns "closed" when the peer closed or reset the connection, else
    "timeout"."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        sock.settimeout(max(0.05, end - time.monotonic()))
        try:
            data = sock.recv(4096)
        except socket.timeout:
            continue
        except ConnectionResetError:
            return "closed"
        if sock.type == socket.SOCK_STREAM and not data:
            return "closed"
        on_data(data)
    return "timeout"
