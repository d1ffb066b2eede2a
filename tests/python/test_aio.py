"""The asyncio client: many clients on one loop with every result checked
against the blocking client, a stalled server beside fast ones, time-outs,
cancellation and closing mid-call, and the loop it needs."""
import asyncio
import errno
import socket
import time
import unittest

import halvik
import halvik.aio
from deadlines import scaled
from halvik import HalvikConnectionError, HalvikTimeoutError, ResultCode, RunState
from simulator import Simulator, closed_port

try:
    import numpy
except ImportError:
    numpy = None


def survey_sync(client):
    """What one client reads, by the blocking client: the reference."""
    try:
        client.event("Z", "first")
    except halvik.ServerError as error:
        refused = (type(error), error.server_text)
    return {
        "status": client.status(), "devices": client.devices(), "logs": client.logs(),
        "first": client.event("A", "first"), "next": client.event("A", "next"),
        "events": list(client.events("B")), "info": client.waveform_info("A", 1),
        "wave": client.waveform("A", 1, as_numpy=False).tolist(),
        "wide": client.waveform("T", 1, as_numpy=False).tolist(),
        "scaled": client.waveform("T", 1, as_numpy=False, scaled=True).tolist(),
        "block": client.waveform_block("A", 2, 2, as_numpy=False).tolist(),
        "raw": client.raw("GET STATUS"), "last": client.last_reply(), "refused": refused,
    }


async def survey(client):
    """The same reads by the asyncio client."""
    try:
        await client.event("Z", "first")
    except halvik.ServerError as error:
        refused = (type(error), error.server_text)
    return {
        "status": await client.status(), "devices": await client.devices(), "logs": await client.logs(),
        "first": await client.event("A", "first"), "next": await client.event("A", "next"),
        "events": [event async for event in client.events("B")], "info": await client.waveform_info("A", 1),
        "wave": (await client.waveform("A", 1, as_numpy=False)).tolist(),
        "wide": (await client.waveform("T", 1, as_numpy=False)).tolist(),
        "scaled": (await client.waveform("T", 1, as_numpy=False, scaled=True)).tolist(),
        "block": (await client.waveform_block("A", 2, 2, as_numpy=False)).tolist(),
        "raw": await client.raw("GET STATUS"), "last": client.last_reply(), "refused": refused,
    }


def registered(loop, fd):
    """Whether the loop still watches fd (unregistering it to find out)."""
    return loop.remove_reader(fd) | loop.remove_writer(fd)


async def in_progress(client):
    """Returns once the client's call waits in the loop: a state, reached
    within a few turns of the loop."""
    while client._wait is None:
        await asyncio.sleep(0)
    return client._session.socket()


def start(test, options=()):
    sim = Simulator(options)
    test.addCleanup(sim.stop)
    return sim


class ManyClientsTest(unittest.TestCase):
    def test_200_clients_on_one_loop_each_get_every_result(self):
        sim = start(self)
        with halvik.connect(sim.host, sim.port) as client:
            expected = survey_sync(client)
        self.assertEqual((len(expected["wave"]), len(expected["wide"]), expected["refused"][1]),
                         (4096, 3000, "No such device: Z"))
        self.assertEqual([e.number for e in expected["events"]], [2001, 2002, 2003])

        async def one():
            async with halvik.aio.Client(sim.host, sim.port, timeout=scaled(30)) as client:
                return await survey(client)

        async def all_of_them():
            began = time.perf_counter()
            results = await asyncio.gather(*(one() for _ in range(200)))
            return results, time.perf_counter() - began

        results, seconds = asyncio.run(all_of_them())
        print(f"\n200 asyncio clients, {len(expected)} reads each: {seconds:.2f} s")
        for index, found in enumerate(results):
            for key in expected:
                with self.subTest(client=index, read=key):
                    self.assertEqual(found[key], expected[key])

    def test_tasks_sharing_one_client_take_turns(self):
        sim = start(self)

        async def run():
            async with halvik.aio.Client(sim.host, sim.port) as client:
                calls = [client.status() if n % 2 else client.devices() for n in range(20)]
                calls.append(client.waveform("A", 2, progress=lambda *done: reports.append(done)))
                return await asyncio.gather(*calls)

        reports = []
        results = asyncio.run(run())
        self.assertEqual(results[1:20:2], [(RunState.STOP, RunState.IDLE)] * 10)
        self.assertEqual([[d.identifier for d in r] for r in results[0:20:2]], [["A", "B", "T", "7"]] * 10)
        self.assertEqual(len(results[-1]), 6000)
        self.assertEqual(reports, [(1, 3), (2, 3), (3, 3)])
        if numpy is not None:
            self.assertEqual(results[-1].dtype, numpy.int16)


class StalledServerTest(unittest.TestCase):
    def test_a_stalled_server_does_not_slow_the_fast_clients(self):
        fast_sim = start(self)
        stalled_sim = start(self, ["--drop-reply", "1"])

        async def round_trips(clients, each):
            began = time.perf_counter()

            async def loop_on(client):
                for _ in range(each):
                    self.assertEqual((await client.status()).script, RunState.STOP)

            await asyncio.gather(*(loop_on(c) for c in clients))
            return len(clients) * each / (time.perf_counter() - began)

        async def beside_a_stalled_client(fast):
            stalled = await halvik.aio.connect(stalled_sim.host, stalled_sim.port, timeout=scaled(120))
            waiting = asyncio.ensure_future(stalled.status())
            await in_progress(stalled)
            rate = await round_trips(fast, 100)
            still_waiting = not waiting.done()
            waiting.cancel()
            with self.assertRaises(asyncio.CancelledError):
                await waiting
            return rate, still_waiting

        async def run():
            fast = [await halvik.aio.connect(fast_sim.host, fast_sim.port) for _ in range(8)]
            await round_trips(fast, 20)  # warm up: the server's threads, the loop
            # Turn about, three times each, so that a busy moment of the
            # machine cannot favour one side; the best of each is compared.
            alone, beside = [], []
            for _ in range(3):
                alone.append(await round_trips(fast, 100))
                rate, still_waiting = await beside_a_stalled_client(fast)
                self.assertTrue(still_waiting)  # the stalled call waited all along
                beside.append(rate)
            for client in fast:
                client.close()
            return max(alone), max(beside)

        alone, beside = asyncio.run(run())
        print(f"\nround trips per second of 8 fast clients: {alone:.0f} alone, {beside:.0f} beside a stalled "
              f"client (ratio {beside / alone:.2f})")
        self.assertGreater(beside / alone, 0.3)


class TimeoutTest(unittest.TestCase):
    def test_a_silent_server_times_out_on_its_own_while_another_client_goes_on(self):
        silent_sim = start(self, ["--drop-reply", "1"])
        quick_sim = start(self)

        async def run():
            silent = await halvik.aio.connect(silent_sim.host, silent_sim.port, timeout=0.2)
            quick = await halvik.aio.connect(quick_sim.host, quick_sim.port)
            waiting = asyncio.ensure_future(silent.status())
            fd = await in_progress(silent)
            answered = 0
            while not waiting.done():
                await quick.status()
                answered += 1
            with self.assertRaises(HalvikTimeoutError) as caught:
                await waiting
            found = (caught.exception.cause, silent.closed, registered(asyncio.get_running_loop(), fd))
            with self.assertRaises(HalvikConnectionError) as caught:
                await silent.devices()
            quick.close()
            return found, answered, caught.exception

        (cause, closed, still_registered), answered, later = asyncio.run(run())
        self.assertEqual((cause, closed, still_registered),
                         ("no reply byte within 200 ms; connection closed", True, False))
        self.assertGreater(answered, 0)
        self.assertEqual((later.code, later.cause), (ResultCode.NOT_CONNECTED, "not connected"))

    def test_connect_failures_raise_as_in_the_blocking_client(self):
        async def connect(port, timeout):
            await halvik.aio.connect("127.0.0.1", port, timeout=timeout)

        with closed_port() as port:
            with self.assertRaises(halvik.HalvikConnectionRefusedError) as caught:
                asyncio.run(connect(port, 5))
        self.assertEqual(caught.exception.errno, errno.ECONNREFUSED)
        self.assertIn("is durvex running on", str(caught.exception))
        with socket.socket() as full:  # a listener whose queue is taken: no answer
            full.bind(("127.0.0.1", 0))
            full.listen(0)
            with socket.create_connection(full.getsockname(), timeout=30):
                with self.assertRaises(halvik.HalvikConnectTimeoutError) as caught:
                    asyncio.run(connect(full.getsockname()[1], 0.2))
        self.assertIn("within 200 ms", str(caught.exception))


class CancellationTest(unittest.TestCase):
    """A call cancelled mid-way closes its client, and only its client."""

    def test_a_cancelled_call_closes_its_client_and_leaves_nothing_registered(self):
        silent_sim = start(self, ["--drop-reply", "1"])
        other_sim = start(self)

        async def by_cancel(client):
            task = asyncio.ensure_future(client.status())
            await in_progress(client)
            task.cancel()
            await task

        async def by_wait_for(client):
            await asyncio.wait_for(client.status(), 0.05)

        for name, stop, raised in [("task.cancel", by_cancel, asyncio.CancelledError),
                                   ("wait_for", by_wait_for, asyncio.TimeoutError)]:
            async def run():
                client = await halvik.aio.connect(silent_sim.host, silent_sim.port, timeout=scaled(60))
                other = await halvik.aio.connect(other_sim.host, other_sim.port)
                fd = client._session.socket()
                with self.assertRaises(raised):
                    await stop(client)
                found = {"closed": client.closed, "registered": registered(asyncio.get_running_loop(), fd),
                         "other": await other.status()}
                try:
                    await client.devices()
                except HalvikConnectionError as error:
                    found["later"] = (error.code, error.cause)
                other.close()
                client.close()
                return found

            with self.subTest(name):
                self.assertEqual(asyncio.run(run()), {
                    "closed": True, "registered": False, "other": (RunState.STOP, RunState.IDLE),
                    "later": (ResultCode.NOT_CONNECTED, "not connected")})

    def test_a_cancelled_connect_leaves_nothing_registered(self):
        with socket.socket() as full:
            full.bind(("127.0.0.1", 0))
            full.listen(0)
            with socket.create_connection(full.getsockname(), timeout=30):
                async def run():
                    client = halvik.aio.Client("127.0.0.1", full.getsockname()[1], timeout=scaled(60))
                    task = asyncio.ensure_future(client.connect())
                    fd = await in_progress(client)
                    task.cancel()
                    with self.assertRaises(asyncio.CancelledError):
                        await task
                    return client.closed, registered(asyncio.get_running_loop(), fd)

                self.assertEqual(asyncio.run(run()), (True, False))

    def test_closing_a_client_ends_another_tasks_call(self):
        sim = start(self, ["--drop-reply", "1"])

        async def run():
            client = await halvik.aio.connect(sim.host, sim.port, timeout=scaled(60))
            task = asyncio.ensure_future(client.status())
            fd = await in_progress(client)
            client.close()
            with self.assertRaises(HalvikConnectionError) as caught:
                await task
            return caught.exception.cause, registered(asyncio.get_running_loop(), fd), repr(client)

        cause, still_registered, shown = asyncio.run(run())
        self.assertEqual((cause, still_registered), ("the client is closed", False))
        self.assertTrue(shown.startswith("<halvik.aio.Client 127.0.0.1:") and shown.endswith(" closed>"), shown)


class LoopTest(unittest.TestCase):
    def test_a_loop_that_cannot_wait_for_sockets_is_named_in_the_error(self):
        class NoReaders(asyncio.SelectorEventLoop):
            """Like Windows' ProactorEventLoop, which has no add_reader."""

            def add_reader(self, *args):
                raise NotImplementedError

            add_writer = add_reader

        sim = start(self)
        loop = NoReaders()
        self.addCleanup(loop.close)
        client = halvik.aio.Client(sim.host, sim.port)
        with self.assertRaises(RuntimeError) as caught:
            loop.run_until_complete(client.connect())
        self.assertIn("selector event loop", str(caught.exception))
        self.assertIn("WindowsSelectorEventLoopPolicy", str(caught.exception))
        self.assertTrue(client.closed)

    def test_a_client_connects_once(self):
        sim = start(self)

        async def run():
            async with halvik.aio.Client(sim.host, sim.port) as client:
                await client.connect()

        with self.assertRaises(RuntimeError) as caught:
            asyncio.run(run())
        self.assertIn("connects once", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
