"""How a failed connect is told: the cause in plain words and what to do."""
from __future__ import annotations

import errno
import ipaddress
import re
from typing import Optional, Tuple

from .errors import REFUSED, TIMED_OUT

# Older libraries word an unknown name "no IPv4 address for host 'x'",
# newer ones "cannot resolve host 'x'".
_UNRESOLVED = re.compile(r"^(no IPv4 address for|cannot resolve) host '(.*)'$")
_WHERE = "(host and port, or HALVIK_HOST and HALVIK_PORT)"
_UNREACHABLE = (errno.ENETUNREACH, errno.EHOSTUNREACH, 10051, 10065)


def _is_ipv6(host: str) -> bool:
    try:
        return ipaddress.ip_address(host.split("%")[0]).version == 6
    except ValueError:
        return False


def describe_connect(cause: str, os_error: int, host: str, endpoint: str) -> Tuple[Optional[str], Optional[str]]:
    """The cause as the message shows it, and a hint (None for none)."""
    unresolved = _UNRESOLVED.match(cause or "")
    if unresolved:
        if unresolved.group(1).startswith("no IPv4") and _is_ipv6(host):
            return ("the halvik library in use connects over IPv4 only",
                    f"{host!r} is an IPv6 address: give an IPv4 address or a name")
        return f"cannot resolve {unresolved.group(2)!r}", f"check the host name {_WHERE}"
    if os_error in REFUSED:
        return cause, f"is durvex running on {endpoint}?"
    if os_error in TIMED_OUT:
        return cause, f"is {endpoint} the right address? A longer timeout waits longer"
    if os_error in _UNREACHABLE:
        return f"no route to {endpoint}", f"check the address {_WHERE} and this machine's network"
    return cause, None
