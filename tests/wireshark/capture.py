"""Captures of TCP sessions on loopback, as pcap files for tshark.

``capture(port, path)`` records the connections to ``port`` with tshark on
the loopback interface. Where this machine does not let the user capture,
it passes the connections through a relay of its own instead and writes
what the relay saw, segment by segment, in the same format. Setting
HALVIK_CAPTURE=relay picks the relay even where capturing works.

``TcpConversation`` builds the packets of a connection by hand, for
captures that no real peer would produce.
"""
from __future__ import annotations

import os
import socket
import struct
import subprocess
import sys
import threading
import time
from typing import Dict, List, Optional, Set, Tuple

LINKTYPE_ETHERNET = 1
LOOPBACK = bytes([127, 0, 0, 1])
FIN, SYN, RST, PSH, ACK = 0x01, 0x02, 0x04, 0x08, 0x10


def deadline(seconds: float) -> float:
    """A time limit that grows on machines with fewer cores."""
    return seconds * max(1.0, 8.0 / (os.cpu_count() or 1))


# ---------------------------------------------------------------------------
# Writing packets


def _checksum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def tcp_packet(source: Tuple[bytes, int], target: Tuple[bytes, int], seq: int, ack: int, flags: int,
               data: bytes = b"") -> bytes:
    """An Ethernet frame holding one IPv4 TCP segment, checksums filled in."""
    tcp = struct.pack("!HHIIBBHHH", source[1], target[1], seq, ack, 5 << 4, flags, 65535, 0, 0) + data
    pseudo = source[0] + target[0] + struct.pack("!BBH", 0, 6, len(tcp))
    tcp = tcp[:16] + struct.pack("!H", _checksum(pseudo + tcp)) + tcp[18:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 0, 0x4000, 64, 6, 0, source[0], target[0])
    ip = ip[:10] + struct.pack("!H", _checksum(ip)) + ip[12:]
    return bytes(12) + b"\x08\x00" + ip + tcp


class TcpConversation:
    """The packets of one TCP connection between a client and a server:
    the handshake, the data each side sends and the closing FINs."""

    def __init__(self, client_port: int, server_port: int, start: float) -> None:
        self.client = (LOOPBACK, client_port)
        self.server = (LOOPBACK, server_port)
        self.next_seq = {True: 1000, False: 5000}  # keyed by "from the client"
        self.packets: List[Tuple[float, bytes]] = []
        self.time = start
        self._segment(True, SYN, advance=1)
        self._segment(False, SYN | ACK, advance=1)
        self._segment(True, ACK)

    def _segment(self, from_client: bool, flags: int, data: bytes = b"", advance: int = 0,
                 at: Optional[float] = None) -> None:
        self.time = self.time + 1e-6 if at is None else at
        source, target = (self.client, self.server) if from_client else (self.server, self.client)
        ack = self.next_seq[not from_client] if flags & ACK else 0
        self.packets.append((self.time, tcp_packet(source, target, self.next_seq[from_client], ack, flags, data)))
        self.next_seq[from_client] += len(data) + advance

    def send(self, from_client: bool, data: bytes, at: Optional[float] = None) -> None:
        """One segment of data from the client (True) or the server."""
        self._segment(from_client, PSH | ACK, data, at=at)

    def finish(self, from_client: bool, at: Optional[float] = None) -> None:
        """The FIN of one side."""
        self._segment(from_client, FIN | ACK, advance=1, at=at)


def write_pcap(path: str, packets: List[Tuple[float, bytes]]) -> None:
    with open(path, "wb") as file:
        file.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, LINKTYPE_ETHERNET))
        for stamp, frame in sorted(packets, key=lambda p: p[0]):
            seconds = int(stamp)
            file.write(struct.pack("<IIII", seconds, int((stamp - seconds) * 1e6), len(frame), len(frame)))
            file.write(frame)


class ClosedConnections:
    """Counts the connections whose two sides have both sent a FIN (or
    either a RST), and lets a thread wait for a number of them."""

    def __init__(self) -> None:
        self._fins: Dict[Tuple[int, int], Set[int]] = {}
        self._closed: Set[Tuple[int, int]] = set()
        self._changed = threading.Condition()

    def note(self, flags: int, source: int, target: int) -> None:
        key = (min(source, target), max(source, target))
        with self._changed:
            fins = self._fins.setdefault(key, set())
            if flags & FIN:
                fins.add(source)
            if flags & RST or len(fins) == 2:
                self._closed.add(key)
                self._changed.notify_all()

    def wait(self, count: int, what: str) -> None:
        with self._changed:
            if not self._changed.wait_for(lambda: len(self._closed) >= count, timeout=deadline(30)):
                raise AssertionError(f"{what}: {len(self._closed)} of {count} connections seen closing")


class CaptureUnavailable(Exception):
    pass


# ---------------------------------------------------------------------------
# Capturing


class LoopbackCapture:
    """tshark capturing the loopback interface into a file, filtered to one
    port. It prints the flags of each packet as it writes it, which tells
    when the connections have closed."""

    def __init__(self, port: int, path: str) -> None:
        self.port, self.path = port, path
        self.closed = ClosedConnections()
        self._probe_seen = threading.Event()
        self._said = ""
        self.process = subprocess.Popen(
            ["tshark", "-n", "-l", "-i", "lo", "-f", f"tcp port {port} or udp port {port}", "-F", "pcap", "-w", path, "-P",
             "-T", "fields", "-e", "tcp.flags.fin", "-e", "tcp.flags.reset", "-e", "tcp.srcport", "-e", "tcp.dstport",
             "-e", "udp.dstport"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self._threads = [threading.Thread(target=self._read, daemon=True),
                         threading.Thread(target=self._read_messages, daemon=True)]
        for thread in self._threads:
            thread.start()
        try:
            self._wait_until_capturing()
        except CaptureUnavailable:
            self.close()
            raise

    def _wait_until_capturing(self) -> None:
        """tshark reports the capture started before its capture process has
        the interface open: datagrams to the port tell when packets really
        reach the file."""
        limit = time.monotonic() + deadline(30)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            while not self._probe_seen.is_set():
                if self.process.poll() is not None:
                    self._threads[1].join()
                    complaints = [line for line in self._said.splitlines() if line.startswith("tshark:")]
                    raise CaptureUnavailable(complaints[0] if complaints else f"tshark exited with {self.process.returncode}")
                if time.monotonic() > limit:
                    raise CaptureUnavailable("tshark captured nothing")
                probe.sendto(b"probe", ("127.0.0.1", self.port))
                self._probe_seen.wait(0.05)

    def _read_messages(self) -> None:
        self._said = self.process.stderr.read()

    def _read(self) -> None:
        for line in self.process.stdout:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 5:
                continue
            if fields[4]:
                self._probe_seen.set()
            elif fields[2]:
                fin, reset = (value in ("1", "True") for value in fields[:2])
                self.closed.note((FIN if fin else 0) | (RST if reset else 0), int(fields[2]), int(fields[3]))

    def finish(self, connections: int) -> str:
        """Waits until the capture has seen `connections` connections close,
        stops it and returns the file's path."""
        self.closed.wait(connections, "tshark")
        self.close()
        return self.path

    def close(self) -> None:
        """Stops the capture; the file holds what it has written."""
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=deadline(30))
        for thread in self._threads:
            thread.join()
        self.process.stdout.close()
        self.process.stderr.close()


class RelayCapture:
    """A relay on a free loopback port that passes each connection on to
    ``port`` and records every chunk it passes as one TCP segment."""

    def __init__(self, port: int, path: str) -> None:
        self.server_port, self.path = port, path
        self.closed = ClosedConnections()
        self.conversations: List[TcpConversation] = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._threads: List[threading.Thread] = []
        self._stopping = False
        self._start(self._accept)

    def _start(self, target, *args) -> None:
        thread = threading.Thread(target=target, args=args, daemon=True)
        self._threads.append(thread)
        thread.start()

    def _accept(self) -> None:
        while True:
            client, address = self._listener.accept()
            if self._stopping:
                client.close()
                self._listener.close()
                return
            server = socket.create_connection(("127.0.0.1", self.server_port))
            conversation = TcpConversation(address[1], self.server_port, time.time())
            self.conversations.append(conversation)
            self._start(self._relay, client, server, conversation)

    def _relay(self, client: socket.socket, server: socket.socket, conversation: TcpConversation) -> None:
        lock = threading.Lock()
        upstream = threading.Thread(target=self._pump, args=(client, server, conversation, lock, True))
        upstream.start()
        self._pump(server, client, conversation, lock, False)
        upstream.join()
        client.close()
        server.close()
        self.closed.note(FIN, conversation.client[1], self.server_port)
        self.closed.note(FIN, self.server_port, conversation.client[1])

    @staticmethod
    def _pump(source: socket.socket, target: socket.socket, conversation: TcpConversation,
              lock: threading.Lock, from_client: bool) -> None:
        """Passes one direction on until its end, recording each chunk."""
        while True:
            try:
                data = source.recv(16384)
            except OSError:
                data = b""
            with lock:
                if data:
                    conversation.send(from_client, data, at=time.time())
                else:
                    conversation.finish(from_client, at=time.time())
            if not data:
                break
            try:
                target.sendall(data)
            except OSError:
                break
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def finish(self, connections: int) -> str:
        self.closed.wait(connections, "relay")
        self.close()
        write_pcap(self.path, [p for c in self.conversations for p in c.packets])
        return self.path

    def close(self) -> None:
        """Stops accepting and waits for the connections it relays to end."""
        if not self._stopping:
            self._stopping = True
            socket.create_connection(("127.0.0.1", self.port)).close()  # wakes the accepting thread
        for thread in self._threads:
            thread.join(timeout=deadline(30))


def capture(port: int, path: str):
    """A capture of the connections to ``port``; ``.port`` is where the
    client connects and ``.finish(connections)`` writes the file."""
    if os.environ.get("HALVIK_CAPTURE") != "relay":
        try:
            return LoopbackCapture(port, path)
        except (CaptureUnavailable, OSError) as why:
            print(f"capturing on loopback is not possible here ({why}); recording through a relay",
                  file=sys.stderr)
    return RelayCapture(port, path)
