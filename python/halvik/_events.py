"""Reading an event: the event command and the accessors of its reply."""
from __future__ import annotations

import ctypes
from typing import Any, Dict, Optional, Tuple

from . import _texts
from ._session import Exchange, Session, Steps
from .errors import HalvikError, ResultCode
from .records import Event, EventSelector, EventTime

_c = ctypes.c_int32


def read_event(session: Session, code: int, selector: EventSelector, command: str) -> Steps[Event]:
    """Runs the event command and reads the whole event."""
    number, type_number, type_length = _c(), _c(), _c()
    # No text of one reply is longer than the reply, so this never cuts.
    type_text = ctypes.create_string_buffer(_texts.RESPONSE_LIMIT)
    result = yield Exchange("DEV_GET_EVENT", code, int(selector), ctypes.byref(number), ctypes.byref(type_number),
                            type_text, _texts.RESPONSE_LIMIT, ctypes.byref(type_length))
    session.check(result, command)
    if type_length.value < 0:
        raise RuntimeError("the event's type text did not fit a reply-sized buffer")
    has_type = type_number.value != -1
    return Event(device=chr(code), number=number.value,
                 type_number=type_number.value if has_type else None,
                 type_text=_texts.decode(type_text.raw[:type_length.value]) if has_type else "",
                 time=_time(session, command), wave=_wave(session, command), fields=_fields(session, command))


def _time(session: Session, command: str) -> Optional[EventTime]:
    parts = [_c() for _ in range(6)]
    fraction = ctypes.c_double()
    code = session("Get_EventTime", *(ctypes.byref(p) for p in parts), ctypes.byref(fraction))
    if code == ResultCode.NOT_FOUND:
        return None
    session.check(code, command)
    return EventTime(*(p.value for p in parts), fraction.value)  # type: ignore[call-arg]


def _wave(session: Session, command: str) -> Optional[Tuple[int, int]]:
    first, second = _c(), _c()
    code = session("Get_EventWaveInfo", ctypes.byref(first), ctypes.byref(second))
    if code == ResultCode.NOT_FOUND:
        return None
    session.check(code, command)
    return first.value, second.value


def _fields(session: Session, command: str) -> Dict[str, str]:
    count = _c()
    session.check(session("Get_EventNumFields", ctypes.byref(count)), command)
    fields: Dict[str, str] = {}
    seen = set()
    for field in range(1, count.value + 1):
        name = _texts.read_terminated(lambda buffer, m: _terminated(
            session, "Get_EventFieldName", field, buffer, m, command))
        # Values are found by name, letter case ignored: the first one wins.
        if name.casefold() not in seen:
            seen.add(name.casefold())
            fields[name] = _value(session, name, command)
    return fields


def _value(session: Session, name: str, command: str) -> str:
    # "name=" matches that field alone; a field without '=' has no value.
    key = _texts.encode(name, "field name") + b"="
    try:
        return _texts.read_terminated(lambda buffer, m: _terminated(
            session, "Get_EventFieldValue", key, buffer, m, command))
    except HalvikError as error:
        if error.code == ResultCode.NOT_FOUND:
            return ""
        raise


def _terminated(session: Session, name: str, key: Any, buffer: ctypes.Array, maximum: int, command: str) -> int:
    copied = _c()
    session.check(session(name, key, buffer, maximum, ctypes.byref(copied)), command)
    return copied.value
