"""Why a probe failed, as one of a few fixed words: the label value of
``durvex_probe_failure_info``, bounded so that failures add no series."""
from __future__ import annotations

import socket

from ..errors import (HalvikConnectionError, HalvikConnectionRefusedError, HalvikError, HalvikTimeoutError,
                      ServerError)


class ProbeTimeout(TimeoutError):
    """The probe's deadline passed before its next step could begin."""


REASONS = {
    "resolve": "the host name could not be resolved",
    "refused": "nothing listens at the address",
    "timeout": "the server did not answer within the probe's deadline",
    "connection": "connecting failed otherwise, or the connection broke or was closed",
    "server_error": "the server answered a probe's command with ERROR or WARNING",
    "protocol": "a reply the library could not read",
    "internal": "a fault of the exporter's own (logged with its traceback)",
}


def reason(error: BaseException) -> str:
    """The word for what ended a probe."""
    if isinstance(error, socket.gaierror):
        return "resolve"
    if isinstance(error, HalvikConnectionRefusedError):
        return "refused"
    if isinstance(error, (HalvikTimeoutError, TimeoutError)):
        return "timeout"
    if isinstance(error, (HalvikConnectionError, OSError)):
        return "connection"
    if isinstance(error, ServerError) or (isinstance(error, HalvikError) and error.is_warning):
        return "server_error"
    if isinstance(error, HalvikError):
        return "protocol"
    return "internal"
