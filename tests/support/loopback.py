"""What loopback addresses this machine offers the tests."""
import socket


def ipv6_loopback() -> bool:
    """Whether this machine has an IPv6 loopback to listen on."""
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False
