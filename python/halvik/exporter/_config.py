"""The exporter's configuration file, in TOML: the targets it may probe and
the modules that say what a probe reads.

    targets = ["10.0.1.5", "10.0.1.6:7000", "[fd00::7]:6340"]
    module = "devices"          # the module of a probe that names none

    [modules.quick]
    read = "status"             # status, devices or events
    timeout = 2.0               # seconds; caps the scrape's own time-out

The modules ``status``, ``devices`` and ``events`` are always there; the
file may define others, or give those a timeout.
"""
from __future__ import annotations

import math
from typing import Any, Dict, Mapping, NamedTuple, Optional, Tuple

from . import _targets
from ._targets import Target

# What a module reads, each the one before and more.
READS = ("status", "devices", "events")
BUILT_IN = {name: name for name in READS}
DEFAULT_MODULE = "status"
# Seconds a probe takes at most when neither the scrape nor its module
# says (Prometheus's own default scrape time-out).
DEFAULT_TIMEOUT = 10.0
# Seconds taken off the scrape's time-out, for the answer to reach it.
DEFAULT_MARGIN = 0.5
# The longest timeout a module may give, in seconds (a day): beyond it a
# stalled server would hold its connection for good.
LONGEST_TIMEOUT = 86400.0


class ConfigError(ValueError):
    """The file cannot be read or says something that cannot be used; the
    message names the file and the key."""


class Module(NamedTuple):
    """What a probe reads and how long it may take at most."""

    name: str
    read: str
    timeout: Optional[float] = None  # None: the scrape's time-out alone

    @property
    def devices(self) -> bool:
        return self.read in ("devices", "events")

    @property
    def events(self) -> bool:
        return self.read == "events"


class Config(NamedTuple):
    targets: Dict[Target, str]  # each canonical target, and how the file wrote it
    modules: Dict[str, Module]
    default_module: str


def _table(value: Any, where: str) -> Mapping[str, Any]:
    if not isinstance(value, dict):
        raise ConfigError(f"{where} must be a table")
    return value


def _unknown_keys(table: Mapping[str, Any], known: Tuple[str, ...], where: str) -> None:
    for key in table:
        if key not in known:
            raise ConfigError(f"{where}: unknown key {key!r} (known: {', '.join(known)})")


def _timeout(value: Any, where: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ConfigError(f"{where} must be a number of seconds")
    if not (0 < value <= LONGEST_TIMEOUT and math.isfinite(value)):
        raise ConfigError(f"{where} must be above 0 and at most {LONGEST_TIMEOUT:g} seconds")
    return float(value)


def _module(name: str, value: Any) -> Module:
    where = f"modules.{name}"
    table = _table(value, where)
    _unknown_keys(table, ("read", "timeout"), where)
    read = table.get("read", BUILT_IN.get(name))
    if read not in READS:
        raise ConfigError(f"{where}.read must be one of {', '.join(READS)}, not {read!r}")
    timeout = _timeout(table["timeout"], f"{where}.timeout") if "timeout" in table else None
    return Module(name, read, timeout)


def _targets_of(value: Any) -> Dict[Target, str]:
    if not isinstance(value, list):
        raise ConfigError("targets must be a list of HOST or HOST:PORT texts")
    targets: Dict[Target, str] = {}
    for index, text in enumerate(value):
        where = f"targets[{index}]"
        if not isinstance(text, str):
            raise ConfigError(f"{where} must be a text such as \"10.0.1.5:6340\"")
        try:
            target = _targets.parse(text)
        except ValueError as error:
            raise ConfigError(f"{where}: {error}") from None
        if target in targets:
            raise ConfigError(f"{where}: {text!r} names the same server as {targets[target]!r}")
        targets[target] = text
    return targets


def parse(data: Mapping[str, Any]) -> Config:
    """The configuration a parsed file holds."""
    _unknown_keys(data, ("targets", "module", "modules"), "the file")
    modules = {name: Module(name, read) for name, read in BUILT_IN.items()}
    for name, value in _table(data.get("modules", {}), "modules").items():
        modules[name] = _module(name, value)
    default = data.get("module", DEFAULT_MODULE)
    if default not in modules:
        raise ConfigError(f"module: no module is named {default!r}")
    return Config(_targets_of(data.get("targets", [])), modules, default)


def empty() -> Config:
    """The configuration without a file: no targets, the built-in modules."""
    return parse({})


def load(path: str) -> Config:
    """The configuration in a TOML file."""
    import tomllib  # Python 3.11 and later; the exporter checks before it gets here

    try:
        with open(path, "rb") as file:
            data = tomllib.load(file)
        return parse(data)
    except OSError as error:
        raise ConfigError(f"{path}: {error.strerror or error}") from None
    except tomllib.TOMLDecodeError as error:
        raise ConfigError(f"{path}: not valid TOML: {error}") from None
    except ConfigError as error:
        raise ConfigError(f"{path}: {error}") from None
