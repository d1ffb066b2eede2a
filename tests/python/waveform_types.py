"""What mypy is to know of waveforms; checked by test_types, never run.

Each line states a type the overloads of waveform() give. A line marked
to be refused must fail the check: were it accepted, its ignore comment
would go unused, which the check refuses too.
"""
from typing import Any

from typing_extensions import assert_type

import halvik
import halvik.aio


def blocking(client: halvik.Client, flag: bool) -> None:
    assert_type(client.waveform("A", 1), halvik.Waveform[int])
    assert_type(client.waveform("A", 1, scaled=False), halvik.Waveform[int])
    assert_type(client.waveform("A", 1, scaled=True), halvik.Waveform[float])
    assert_type(client.waveform("A", 1, None, None, True), halvik.Waveform[float])
    assert_type(client.waveform("A", 1, scaled=flag), halvik.Waveform[Any])
    assert_type(client.waveform("A", 1)[0], int)
    assert_type(client.waveform("A", 1, scaled=True)[0], float)
    for count in client.waveform("A", 1):
        assert_type(count, int)
    first: int = client.waveform("A", 1, scaled=True)[0]  # type: ignore[assignment]  # refused: a float
    print(first, client.waveform("A", 1).info.sample_interval + 1.0)


async def asynchronous(client: halvik.aio.Client) -> None:
    assert_type(await client.waveform("A", 1), halvik.Waveform[int])
    assert_type(await client.waveform("A", 1, scaled=True), halvik.Waveform[float])
    assert_type((await client.waveform("A", 1, as_numpy=False))[0], int)
    first: int = (await client.waveform("A", 1, scaled=True))[0]  # type: ignore[assignment]  # refused: a float
    print(first)
