"""A loopback server on a thread of its own that answers each command of
one connection as the test says: replies durvex-sim would never send."""
import socket
import threading
from typing import Callable, Optional, Union

from deadlines import scaled

Answer = Callable[[str], Optional[Union[str, bytes]]]


class FakeServer:
    """Takes one connection; ``answer(command)`` gives each reply: a str
    payload (sent framed), bytes (sent as they are), or None (nothing).
    It serves until the client hangs up."""

    def __init__(self, test, answer: Answer) -> None:
        self.listener = socket.socket()
        test.addCleanup(self.listener.close)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(scaled(30))
        self.host, self.port = self.listener.getsockname()
        self.commands = []
        self._answer = answer
        self._thread = threading.Thread(target=self._serve)
        self._thread.start()
        test.addCleanup(self._thread.join)

    def _serve(self) -> None:
        peer, _ = self.listener.accept()
        with peer:
            peer.settimeout(scaled(30))
            pending = b""
            while True:
                chunk = peer.recv(4096)
                if not chunk:
                    return
                pending += chunk
                while b"\x03" in pending:
                    frame, pending = pending.split(b"\x03", 1)
                    command = frame.lstrip(b"\x02").decode("latin-1")
                    self.commands.append(command)
                    reply = self._answer(command)
                    if isinstance(reply, str):
                        reply = b"\x02" + reply.encode("latin-1") + b"\x03"
                    if reply:
                        peer.sendall(reply)


def block_reply(device: str, number: int, block: int, bits: int, samples) -> str:
    """A waveform block's reply, with its checksum (the samples' sum, low
    16 bits) and the samples in hexadecimal two's complement."""
    digits = max(1, (bits + 3) // 4)
    mask = (1 << (4 * digits)) - 1
    text = " ".join(f"{value & mask:0{digits}X}" for value in samples)
    checksum = sum(value & 0xFFFFFFFF for value in samples) & 0xFFFF
    return (f"OK DEV {device} WAVEBLOCK={number}:{block}\r\nBLOCK={len(samples)}:{bits}:{checksum:04X}\r\n"
            f">{text}")
