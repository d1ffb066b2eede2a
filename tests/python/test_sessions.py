"""Several clients at once, each on a server of its own: interleaved calls,
own time-outs, own locks, and closing one while the other goes on."""
import threading
import unittest

import halvik
from deadlines import scaled
from halvik import HalvikConnectionError, HalvikTimeoutError, RunState
from simulator import Simulator, data_file

# A second server that differs from the built-in data in every answer used.
OTHER = {
    "script": "other.dsc",
    "devices": [{
        "id": "Q", "name": "other", "description": "the second server",
        "events": [{"number": n, "type": 1, "text": "TICK", "time": [2025, 1, 1, 0, 0, n]} for n in (1, 2, 3)],
        "waveforms": [{"number": 1, "bits": 8, "block_samples": 2, "samples": [1, -2, 3, -4, 5]}],
    }],
}


def start(test, options=(), log=False):
    sim = Simulator(options, log)
    test.addCleanup(sim.stop)
    return sim


class TwoServersTest(unittest.TestCase):
    def setUp(self):
        self.built_in = start(self)
        with data_file(OTHER) as path:
            self.other = start(self, ["--data", path])
        self.a = halvik.connect(self.built_in.host, self.built_in.port)
        self.b = halvik.connect(self.other.host, self.other.port, timeout=2.5)
        self.addCleanup(self.a.close)
        self.addCleanup(self.b.close)

    def test_interleaved_calls_each_reach_their_own_server(self):
        steps = [
            (lambda: self.a.devices()[0].name, "digitizer-1"),
            (lambda: self.b.devices()[0].name, "other"),
            (lambda: self.a.event("A", "first").number, 1001),
            (lambda: self.b.event("Q", "first").number, 1),
            (lambda: self.a.event("A", "next").number, 1002),
            (lambda: self.b.event("Q", "next").number, 2),
            (lambda: self.b.waveform("Q", 1, as_numpy=False).tolist(), [1, -2, 3, -4, 5]),
            (lambda: len(self.a.waveform("A", 2, as_numpy=False)), 6000),
            (lambda: self.a.event("A", "current").number, 1002),
            (lambda: self.b.raw("GET STATUS").splitlines()[1], "SOURCE=other.dsc"),
            (lambda: self.a.last_reply().startswith("OK DEV A EVENT=1002"), True),
        ]
        for index, (call, expected) in enumerate(steps):
            with self.subTest(step=index):
                self.assertEqual(call(), expected)
        self.assertEqual((self.a.timeout, self.b.timeout), (5.0, 2.5))

    def test_closing_one_client_leaves_the_other_working(self):
        self.b.event("Q", "first")
        self.a.close()
        with self.assertRaises(HalvikConnectionError):
            self.a.status()
        self.assertEqual(self.b.event("Q", "next").number, 2)
        self.assertEqual(self.b.status(), (RunState.STOP, RunState.IDLE))
        self.assertFalse(self.b.closed)

    def test_threads_with_a_client_each_get_their_own_answers(self):
        results, failures = {}, []

        def work(client, device, name):
            try:
                results[name] = [(client.devices()[0].name, client.event(device, "first").number)
                                 for _ in range(20)]
            except Exception as error:  # reported below, not lost in the thread
                failures.append(error)

        threads = [threading.Thread(target=work, args=(self.a, "A", "a")),
                   threading.Thread(target=work, args=(self.b, "Q", "b"))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])
        self.assertEqual(results, {"a": [("digitizer-1", 1001)] * 20, "b": [("other", 1)] * 20})


class OwnTimeoutAndLockTest(unittest.TestCase):
    def test_a_stalled_client_holds_up_no_other(self):
        stalled_sim = start(self, ["--drop-reply", "1"], log=True)
        quick_sim = start(self)
        stalled = halvik.connect(stalled_sim.host, stalled_sim.port, timeout=60)
        quick = halvik.connect(quick_sim.host, quick_sim.port, timeout=scaled(2))
        self.addCleanup(stalled.close)
        self.addCleanup(quick.close)
        caught = []

        def wait_for_no_reply():
            try:
                stalled.status()
            except halvik.HalvikError as error:
                caught.append(error)

        waiting = threading.Thread(target=wait_for_no_reply)
        waiting.start()
        stalled_sim.wait_for_log("#1 -> (reply dropped)")  # the call is under way
        # While the stalled call waits (up to a minute), the other client
        # goes on, with its own time-out.
        self.assertEqual(quick.devices()[1].identifier, "B")
        quick.timeout = 0.25
        self.assertEqual(quick.timeout, 0.25)
        self.assertTrue(waiting.is_alive())
        # Stopping the stalled server ends the wait with a hang-up.
        stalled_sim.stop()
        waiting.join()
        self.assertIsInstance(caught[0], HalvikConnectionError)
        self.assertEqual(caught[0].cause, "server closed the connection")
        self.assertTrue(stalled.closed)
        self.assertFalse(quick.closed)

    def test_each_client_times_out_after_its_own_time(self):
        sims = [start(self, ["--drop-reply", "1"]) for _ in range(2)]
        clients = [halvik.connect(sim.host, sim.port, timeout=t) for sim, t in zip(sims, (0.15, 0.0005))]
        for client, words in zip(clients, ("no reply byte within 150 ms; connection closed",
                                           "no reply byte within 1 ms; connection closed")):
            with self.subTest(timeout=client.timeout):
                self.addCleanup(client.close)
                with self.assertRaises(HalvikTimeoutError) as caught:
                    client.status()
                self.assertEqual(caught.exception.cause, words)

    def test_set_timeout_is_the_start_of_clients_made_after_it(self):
        sim = start(self)
        before = halvik.connect(sim.host, sim.port)
        self.addCleanup(before.close)
        halvik.set_timeout(0.25)
        self.addCleanup(halvik.set_timeout, halvik.DEFAULT_TIMEOUT)
        after = halvik.connect(sim.host, sim.port)
        own = halvik.connect(sim.host, sim.port, timeout=2)
        self.addCleanup(after.close)
        self.addCleanup(own.close)
        self.assertEqual((before.timeout, after.timeout, own.timeout), (halvik.DEFAULT_TIMEOUT, 0.25, 2))
        # None is the default, as for connect(timeout=None).
        own.timeout = None
        self.assertEqual(own.timeout, 0.25)
        with self.assertRaises(ValueError):
            halvik.set_timeout(0)


if __name__ == "__main__":
    unittest.main()
