"""A probe's target as a scrape names it, made one canonical form, so that
``lab-pc``, ``LAB-PC:6340`` and ``durvex://lab-pc:6340/`` are one server
and a target can be checked against the configured list."""
from __future__ import annotations

import ipaddress
import re
from typing import NamedTuple

from .. import _address

DEFAULT_PORT = _address.DEFAULT_PORT
# A DNS name's longest form; nothing longer reaches the resolver.
LONGEST = 255
# Host names as DNS and /etc/hosts spell them: nothing else is looked up.
_NAME = re.compile(r"^[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?(\.[a-z0-9_]([a-z0-9_-]*[a-z0-9_])?)*\.?$")


class Target(NamedTuple):
    """A server to probe: a host name in lower case or a numeric address
    in its shortest form, and a port."""

    host: str
    port: int

    @property
    def numeric(self) -> bool:
        """Whether the host is an address, which needs no lookup."""
        try:
            ipaddress.ip_address(self.host)
        except ValueError:
            return False
        return True

    def __str__(self) -> str:
        return _address.endpoint(self.host, self.port)


def _host(text: str) -> str:
    try:
        return ipaddress.ip_address(text).compressed
    except ValueError:
        pass
    name = text.lower()
    if not _NAME.match(name):
        raise ValueError(f"{text!r} is neither a host name nor an IP address")
    return name


def _port(text: str) -> int:
    if not text.isascii() or not text.isdigit() or not 0 < int(text) < 65536:
        raise ValueError(f"the port must be a number from 1 to 65535, not {text!r}")
    return int(text)


def parse(text: str) -> Target:
    """The target written ``HOST``, ``HOST:PORT``, ``[IPV6]:PORT``, an IPv6
    address alone, or ``durvex://HOST:PORT``; the port is 6340 when none
    is given. ValueError says what cannot be read."""
    if not text or len(text) > LONGEST:
        raise ValueError(f"a target is 1 to {LONGEST} characters long")
    host, port = _address.split(text, "target")
    if not host:
        raise ValueError(f"{text!r} names no host")
    return Target(_host(host), DEFAULT_PORT if port is None else _port(port))
