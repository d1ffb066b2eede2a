"""Enumerations and the records the client returns."""
from __future__ import annotations

import datetime as _datetime
import enum
from typing import Dict, List, NamedTuple, Optional, Tuple


class RunState(enum.IntEnum):
    """A run state in a status reply; UNKNOWN when absent or not a known word."""

    UNKNOWN = -1
    STOP = 0
    RUN = 1
    PAUSE = 2
    IDLE = 3
    ERROR = 4


class ScriptAction(enum.IntEnum):
    """What ``SCRIPT`` control asks of the server's script."""

    END = 0
    PAUSE = 1
    RESUME = 2
    RUN = 3


class EventSelector(enum.IntEnum):
    """Which event to move to, relative to the server's current event."""

    FIRST = 0
    LAST = 1
    NEXT = 2
    PREV = 3
    CURRENT = 4


class _RunStates(NamedTuple):
    script: RunState
    do: RunState


class Status(_RunStates):
    """The server's run status: its script's state and its DO command's,
    as a pair (``script, do = client.status()``), and the reply's other
    lines.

    Attributes:
        source: the loaded script (the ``SOURCE=`` line), or None when the
            reply has no such line.
        file: the open file (``FILE=``; empty when none is open), or None
            when the reply has no such line.
    """

    source: Optional[str]
    file: Optional[str]

    def __new__(cls, script: RunState, do: RunState, source: Optional[str] = None,
                file: Optional[str] = None) -> "Status":
        status = super().__new__(cls, script, do)
        status.source, status.file = source, file
        return status

    def __getnewargs__(self) -> Tuple[RunState, RunState, Optional[str], Optional[str]]:
        return self.script, self.do, self.source, self.file

    def __repr__(self) -> str:
        return f"Status(script={self.script!r}, do={self.do!r}, source={self.source!r}, file={self.file!r})"


class Device(NamedTuple):
    """One entry of the device list.

    Attributes:
        number: the entry's number in the server's list.
        identifier: the device's one-character identifier, which the device
            methods take; None when the entry has none.
        text: the whole entry, such as ``"digitizer-1:A:4-channel recorder"``.
        name: the text before the first colon (``"digitizer-1"``); the
            whole text when it has no colon.
        description: the text after the second colon
            (``"4-channel recorder"``); empty when there is none.
    """

    number: int
    identifier: Optional[str]
    text: str

    @property
    def name(self) -> str:
        return self.text.split(":", 1)[0]

    @property
    def description(self) -> str:
        parts = self.text.split(":", 2)
        return parts[2] if len(parts) == 3 else ""


class Log(NamedTuple):
    """One log: its entry text and its contents (lines joined by CR LF).

    Attributes:
        name: the text before the entry's last colon (``"system"`` of
            ``"system:5 lines"``; a name may hold colons itself), the whole
            text when it has none.
    """

    number: int
    text: str
    contents: str

    @property
    def name(self) -> str:
        return self.text.rsplit(":", 1)[0]

    @property
    def lines(self) -> List[str]:
        """The contents as a list of lines (empty when there are none)."""
        return self.contents.split("\r\n") if self.contents else []


class EventTime(NamedTuple):
    """An event's time line: six integers and a real.

    Their meaning is the server's; the names are what servers typically
    send (a calendar time with the seconds' fraction).
    """

    year: int
    month: int
    day: int
    hour: int
    minute: int
    second: int
    fraction: float

    def datetime(self) -> _datetime.datetime:
        """The time as a naive :class:`datetime.datetime` (the reply names
        no time zone), the fraction of a second to the microsecond.

        Raises:
            ValueError: the six numbers are no calendar time (month 13).
        """
        whole = _datetime.datetime(self.year, self.month, self.day, self.hour, self.minute, self.second)
        return whole + _datetime.timedelta(seconds=self.fraction)


class Event(NamedTuple):
    """One recorded event of a device.

    Attributes:
        device: the device's identifier.
        number: the event's number.
        type_number: the number of the event's type, or None when the
            reply carries no type.
        type_text: the type's text (empty when there is no type).
        time: the event's time, or None when the reply carries none.
        wave: the waveform reference (typically the waveform's number and
            a sample position in it), or None.
        fields: the event's named fields in reply order.
    """

    device: str
    number: int
    type_number: Optional[int]
    type_text: str
    time: Optional[EventTime]
    wave: Optional[Tuple[int, int]]
    fields: Dict[str, str]


class WaveformInfo(NamedTuple):
    """A waveform's description.

    The library gives the six values of the reply's ``INFO=`` line no
    meaning; their names are what servers such as durvex-sim send there:

    Attributes:
        sample_interval: seconds from one sample to the next (0 or less:
            none given).
        sample_count: the samples the waveform holds.
        scale: physical units per count.
        offset: the physical value of count 0, so that a sample's value is
            ``offset + scale * count`` (what ``waveform(..., scaled=True)``
            gives).
        bits: the width of a sample.
        trigger: the index of the trigger sample (0 when there is none).
        blocks: the number of blocks, numbered from 1 (from ``BLOCKS=``).
    """

    sample_interval: float
    sample_count: int
    scale: float
    offset: float
    bits: int
    trigger: int
    blocks: int
