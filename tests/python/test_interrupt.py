"""Ctrl-C during a call of the blocking client that waits for a silent
server: KeyboardInterrupt comes at once and the client is closed."""
import json
import os
import signal
import socket
import subprocess
import sys
import time
import unittest

from deadlines import read_until, scaled, wait_until

# The child connects, then waits in status() for a reply that never comes.
# A helper thread reads one line from stdin and then, for "thread", sends
# SIGINT to itself: Python runs the handler in the main thread, which then
# notices it only between two slices of its wait.
CHILD = r"""
import json, signal, sys, threading, time
import halvik

host, port, how = sys.argv[1], int(sys.argv[2]), sys.argv[3]
client = halvik.connect(host, port, timeout=600)
found = {}

def interrupt():
    sys.stdin.readline()
    found["sent"] = time.monotonic()
    signal.pthread_kill(threading.get_ident(), signal.SIGINT)

if how == "thread":
    threading.Thread(target=interrupt, daemon=True).start()
print("calling", flush=True)
try:
    client.status()
except KeyboardInterrupt:
    found["caught"] = time.monotonic()
found["closed"] = client.closed
try:
    client.status()
except halvik.HalvikConnectionError as error:
    found["later"] = [int(error.code), error.cause]
print(json.dumps(found), flush=True)
"""


def thread_state(pid):
    """The main thread's scheduler state: "S" while it sleeps in a wait."""
    with open(f"/proc/{pid}/task/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


@unittest.skipUnless(os.path.exists("/proc/self/task"), "needs /proc to see that the call is waiting")
class InterruptTest(unittest.TestCase):
    def setUp(self):
        self.server = socket.socket()
        self.addCleanup(self.server.close)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.server.settimeout(scaled(30))

    @staticmethod
    def end(child):
        if child.poll() is None:
            child.kill()
        child.wait(scaled(30))
        child.stdin.close()
        child.stdout.close()

    def interrupted(self, how):
        """Runs the child, interrupts its call once it waits, and returns
        what it found, the delay and whether the server saw it hang up."""
        child = subprocess.Popen([sys.executable, "-c", CHILD, *map(str, self.server.getsockname()), how],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=os.environ)
        self.addCleanup(self.end, child)
        peer, _ = self.server.accept()
        self.addCleanup(peer.close)
        peer.settimeout(scaled(30))
        output = read_until(child.stdout.fileno(), b"", b"calling\n")
        self.assertEqual(output, b"calling\n")
        received = b""
        while not received.endswith(b"\x03"):
            received += peer.recv(64)
        self.assertEqual(received, b"\x02GET STATUS\x03")
        # The command is out: the main thread goes on to wait for the reply.
        self.assertTrue(wait_until(lambda: thread_state(child.pid) == "S"))
        sent = time.monotonic()
        if how == "process":
            child.send_signal(signal.SIGINT)
        else:
            child.stdin.write(b"go\n")
            child.stdin.flush()
        output = read_until(child.stdout.fileno(), output, b"}\n")
        found = json.loads(output[len(b"calling\n"):])
        hung_up = peer.recv(64) == b""
        self.assertEqual(child.wait(scaled(30)), 0)
        return found, found["caught"] - found.get("sent", sent), hung_up

    def test_ctrl_c_ends_a_waiting_call_at_once_and_closes_the_client(self):
        for how in ("process", "thread"):
            with self.subTest(how):
                found, delay, hung_up = self.interrupted(how)
                print(f"\nKeyboardInterrupt {delay * 1000:.1f} ms after SIGINT ({how})")
                # 100 ms, with room for a busy machine.
                self.assertLess(delay, scaled(0.25))
                self.assertEqual((found["closed"], found["later"]), (True, [2, "not connected"]))
                self.assertTrue(hung_up)


if __name__ == "__main__":
    unittest.main()
