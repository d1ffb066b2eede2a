"""Where to connect: the arguments first, then the environment, then the
defaults, by the same rules as the ``halvik`` command line.

A host may be written ``lab-pc``, ``lab-pc:7000``, ``10.0.0.5:7000``,
``::1`` (an IPv6 address, without a port), ``[::1]:7000`` or
``durvex://lab-pc:7000``.
"""
from __future__ import annotations

import os
from typing import Any, Optional, Tuple

from . import _arguments
from ._texts import Text, decode, encode

DEFAULT_HOST = "127.0.0.1"
DEFAULT_PORT = 6340
_SCHEME = "durvex://"


def split(text: str, name: str) -> Tuple[str, Optional[str]]:
    """A host as written, split into the host and its port's text (None
    when it names none); ValueError naming ``name`` when it cannot be read."""
    rest = text
    if rest.startswith(_SCHEME):
        rest = rest[len(_SCHEME):]
        if rest.endswith("/"):
            rest = rest[:-1]
        if "/" in rest:
            raise ValueError(f"{name}: a durvex:// URL holds a host and a port, no path")
    elif "://" in rest:
        raise ValueError(f"{name}: {text!r} is no durvex:// URL")
    if rest.startswith("["):
        close = rest.find("]")
        if close < 0:
            raise ValueError(f"{name}: {text!r} opens a '[' it does not close")
        after = rest[close + 1:]
        if after and not after.startswith(":"):
            raise ValueError(f"{name}: only ':PORT' may follow ']' in {text!r}")
        return rest[1:close], after[1:] if after else None
    if rest.count(":") == 1:
        host, port = rest.split(":")
        return host, port
    return rest, None  # no colon, or an IPv6 address written without a port


def _port_from_text(text: str, name: str) -> int:
    try:
        number = int(text, 10)
    except ValueError:
        raise ValueError(f"{name} needs a whole number, not {text!r}") from None
    if not 0 < number < 65536:
        raise ValueError(f"{name} must be between 1 and 65535")
    return number


def _variable(name: str) -> Optional[str]:
    value = os.environ.get(name)
    return value or None  # set to nothing counts as not set


def resolve(host: Optional[Text], port: Any) -> Tuple[str, int]:
    """The host and port to connect to.

    The host comes from ``host``, else ``HALVIK_HOST``, else 127.0.0.1; the
    port from ``port``, else the port in ``host``, else ``HALVIK_PORT``,
    else the port in ``HALVIK_HOST``, else 6340.
    """
    given: Optional[Tuple[str, Optional[str]]] = None
    if host is not None:
        given = split(decode(encode(host, "host")), "host")
        if not given[0]:
            raise ValueError("host needs a host name")
    environment = _variable("HALVIK_HOST")
    from_environment = split(environment, "HALVIK_HOST") if environment else None
    chosen = given or from_environment
    name = chosen[0] if chosen else DEFAULT_HOST
    if not name:
        raise ValueError("HALVIK_HOST needs a host name")
    if port is not None:
        return name, _arguments.port(port)
    ports = [("the port in host", given[1] if given else None), ("HALVIK_PORT", _variable("HALVIK_PORT")),
             ("the port in HALVIK_HOST", from_environment[1] if from_environment else None)]
    for source, text in ports:
        if text is not None:
            return name, _port_from_text(text, source)
    return name, DEFAULT_PORT


def endpoint(host: str, port: int) -> str:
    """``host:port``, with an IPv6 address in brackets."""
    return f"[{host}]:{port}" if ":" in host else f"{host}:{port}"
