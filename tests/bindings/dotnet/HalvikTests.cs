// The C# binding against durvex-sim, under NUnit. with_servers.py starts
// the servers and passes their ports in HALVIK_TEST_* variables.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Halvik;
using NUnit.Framework;

namespace Halvik.Tests
{
    static class Servers
    {
        public static string Host { get { return Variable("HALVIK_TEST_HOST"); } }
        public static int Port { get { return int.Parse(Variable("HALVIK_TEST_PORT")); } }
        public static int DataPort { get { return int.Parse(Variable("HALVIK_TEST_DATA_PORT")); } }
        public static int SilentPort { get { return int.Parse(Variable("HALVIK_TEST_SILENT_PORT")); } }
        public static int ClosedPort { get { return int.Parse(Variable("HALVIK_TEST_CLOSED_PORT")); } }

        static string Variable(string name)
        {
            var value = Environment.GetEnvironmentVariable(name);
            if (string.IsNullOrEmpty(value))
                throw new InvalidOperationException(name + " is not set: run under with_servers.py");
            return value;
        }

        public static byte[] Terminated(string text)
        {
            return Texts.Terminated(text, Texts.Latin1, "text");
        }
    }

    /// <summary>A session on the built-in data set, reset before each test.</summary>
    public abstract class SimFixture
    {
        protected Session session;

        [TestFixtureSetUp]
        public void Connect() { session = Session.Connect(Servers.Host, Servers.Port); }

        [TestFixtureTearDown]
        public void Disconnect() { session.Dispose(); }

        [SetUp]
        public void Reset()
        {
            session.Encoding = Texts.Latin1;
            session.Reset();
        }
    }

    [TestFixture]
    public class Declarations
    {
        [Test]
        public void EveryImportResolvesInTheLibrary()
        {
            var imports = typeof(NativeMethods).GetMethods(BindingFlags.Public | BindingFlags.Static)
                .Where(m => m.GetCustomAttributes(typeof(DllImportAttribute), false).Length > 0).ToList();
            Assert.That(imports, Is.Not.Empty);
            foreach (var method in imports)
            {
                var import = (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false)[0];
                Assert.That(import.CallingConvention, Is.EqualTo(CallingConvention.Cdecl), method.Name);
                Assert.DoesNotThrow(() => Marshal.Prelink(method), method.Name);
            }
        }

        [Test]
        public void VersionAndMessagesNeedNoConnection()
        {
            Assert.That(Session.LibraryVersion(), Is.EqualTo(new Version(1, 3)));
            Assert.That(Session.ErrorMessage(ResultCode.Timeout), Is.EqualTo("Communications Timed Out"));
            Assert.That(Session.ErrorMessage((ResultCode)4711), Is.EqualTo("Unknown Error Code"));
        }

        [Test]
        public void TheThirtyTwoExportsWorkTheirOwnConnection()
        {
            Assert.That(NativeMethods.halvik_Connect(Servers.Terminated(Servers.Host), Servers.Port), Is.EqualTo(0));
            try
            {
                int script, doing;
                Assert.That(NativeMethods.halvik_GET_STATUS(out script, out doing), Is.EqualTo(0));
                Assert.That((RunState)script, Is.EqualTo(RunState.Stop));
                Assert.That((RunState)doing, Is.EqualTo(RunState.Idle));

                // The raw reply copied into a buffer of exactly its size:
                // no NUL follows, so only the returned length counts.
                var size = NativeMethods.halvik_Get_RespLen();
                var buffer = Enumerable.Repeat((byte)'#', size + 8).ToArray();
                int length;
                Assert.That(NativeMethods.halvik_Get_Response(buffer, size, out length), Is.EqualTo(0));
                Assert.That(length, Is.EqualTo(size));
                Assert.That(Encoding.ASCII.GetString(buffer, 0, length), Is.StringStarting("OK GET STATUS SCRIPT=STOP"));
                Assert.That(buffer[size], Is.EqualTo((byte)'#'));

                // The bounded copy into a buffer too small: cut, no NUL, -1.
                int count, identifier, copied;
                Assert.That(NativeMethods.halvik_GET_DEVICES(out count), Is.EqualTo(0));
                var small = Enumerable.Repeat((byte)'#', 8).ToArray();
                Assert.That(NativeMethods.halvik_Get_DeviceInfo(1, out identifier, small, 4, out copied), Is.EqualTo(0));
                Assert.That(copied, Is.EqualTo(-1));
                Assert.That(Encoding.ASCII.GetString(small), Is.EqualTo("digi####"));
                Assert.That(identifier, Is.EqualTo((int)'A'));

                // A 16-bit waveform block into short[], capacity in elements.
                var samples = new short[2000];
                int stored;
                Assert.That(NativeMethods.halvik_DEV_GET_WAVEBLOCK('A', 2, 1, samples, samples.Length, out stored),
                            Is.EqualTo(0));
                Assert.That(stored, Is.EqualTo(2000));
            }
            finally
            {
                NativeMethods.halvik_Disconnect();
            }
        }
    }

    [TestFixture]
    public class Control : SimFixture
    {
        [Test]
        public void StatusFollowsTheServersRunState()
        {
            var status = session.Status();
            Assert.That(status.Script, Is.EqualTo(RunState.Stop));
            Assert.That(status.Do, Is.EqualTo(RunState.Idle));
            session.Do("MEASURE 1");
            Assert.That(session.Status().Do, Is.EqualTo(RunState.Run));
            Assert.That(session.Status().Do, Is.EqualTo(RunState.Idle));
            session.Script(ScriptAction.Run);
            Assert.That(session.Status().Script, Is.EqualTo(RunState.Run));
        }

        [Test]
        public void TextsGoOutAsLatin1BytesAndComeBackUnchanged()
        {
            session.FileOpen("25°C.dat");
            session.Status();
            Assert.That(session.LastReply(), Is.StringContaining("\r\nFILE=25°C.dat"));
            var reply = session.RawBytes(Encoding.ASCII.GetBytes("GET STATUS"));
            // One byte for the degree sign, as it went out.
            var tail = new byte[] { (byte)'=', (byte)'2', (byte)'5', 0xB0, (byte)'C', (byte)'.', (byte)'d', (byte)'a', (byte)'t' };
            Assert.That(reply.Skip(reply.Length - tail.Length).ToArray(), Is.EqualTo(tail));
        }

        [Test]
        public void AnotherEncodingCountsItsBytes()
        {
            session.Encoding = Encoding.UTF8;
            // Two bytes for the degree sign: a length in chars would cut the last one.
            session.Raw("FILE OPEN 25°C");
            Assert.That(session.Raw("GET STATUS"), Is.StringEnding("\r\nFILE=25°C"));
        }

        [Test]
        public void ACharOutsideTheEncodingIsRefusedBeforeAnythingIsSent()
        {
            Assert.Throws<EncoderFallbackException>(() => session.FileOpen("5€"));
            Assert.Throws<ArgumentException>(() => session.Do("a\0b"));
            session.Status();
            Assert.That(session.LastReply(), Is.StringEnding("\r\nFILE="));
        }

        [Test]
        public void RawRepliesCarryNothingOfEarlierLongerOnes()
        {
            var log = session.Raw("GET LOG");
            var status = session.Raw("GET STATUS");
            Assert.That(log.Length, Is.GreaterThan(status.Length));
            Assert.That(status, Is.EqualTo("OK GET STATUS SCRIPT=STOP DO=IDLE\r\nSOURCE=startup.dsc\r\nFILE="));
        }
    }

    [TestFixture]
    public class Listings : SimFixture
    {
        [Test]
        public void DevicesComeWithTheirIdentifiers()
        {
            var devices = session.Devices();
            Assert.That(devices.Select(d => (char)d.Id).ToArray(), Is.EqualTo(new[] { 'A', 'B', 'T', '7' }));
            Assert.That(devices.Select(d => d.Number).ToArray(), Is.EqualTo(new[] { 1, 2, 3, 4 }));
            Assert.That(devices[2].Name, Is.EqualTo("thermal-monitor"));
            Assert.That(devices[2].Description, Is.EqualTo("8-point temperature scanner"));
            Assert.That(devices[2].Entry, Is.EqualTo("thermal-monitor:T:8-point temperature scanner"));
        }

        [Test]
        public void LogsComeWithTheirContentsAndAnEmptyOneWithNone()
        {
            var logs = session.Logs();
            Assert.That(logs.Select(l => l.Entry.Split(':')[0]).ToArray(),
                        Is.EqualTo(new[] { "system", "acquisition", "errors" }));
            Assert.That(logs[0].Contents, Is.StringContaining("\r\n"));
            Assert.That(logs[2].Contents, Is.EqualTo(""));
            Assert.That(session.Logs("ACQUISITION").Single().Contents, Is.EqualTo(logs[1].Contents));
        }
    }

    [TestFixture]
    public class Events : SimFixture
    {
        [Test]
        public void AnEventIsReadWhole()
        {
            var first = session.Event('A', EventSelector.First);
            Assert.That(first.Number, Is.EqualTo(1001));
            Assert.That(first.TypeNumber, Is.EqualTo(1));
            Assert.That(first.TypeText, Is.EqualTo("TRIGGER"));
            Assert.That(first.Time.Parts, Is.EqualTo(new[] { 2024, 5, 17, 14, 3, 12 }));
            Assert.That(first.Time.Fraction, Is.EqualTo(0.000125));
            Assert.That(first.Wave, Is.EqualTo(new[] { 1, 512 }));
            Assert.That(first.Fields.Select(f => f.Key + "=" + f.Value).ToArray(),
                        Is.EqualTo(new[] { "CHANNEL=1", "LEVEL=0.250 V", "SLOPE=RISING", "SOURCE=EXTERNAL" }));
            // A calendar time too, the fraction of a second in its ticks.
            Assert.That(first.DateTime, Is.EqualTo(new DateTime(2024, 5, 17, 14, 3, 12).AddTicks(1250)));
            Assert.That(first.ToString(), Is.EqualTo("event 1001, type 1 TRIGGER, at 2024-05-17 14:03:12.000125, "
                                                     + "wave 1:512, CHANNEL=1 LEVEL=0.250 V SLOPE=RISING SOURCE=EXTERNAL"));
            var impossible = new EventTime { Parts = new[] { 2024, 13, 1, 0, 0, 0 }, Fraction = 0 };
            Assert.That(impossible.DateTime, Is.Null);
            Assert.That(impossible.ToString(), Is.EqualTo("2024:13:1:0:0:0 +0"));
        }

        [Test]
        public void RecordsReadAsText()
        {
            Assert.That(session.Status().ToString(), Is.EqualTo("script STOP, DO IDLE"));
            Assert.That(session.Devices()[0].ToString(), Is.StringStarting("1 A digitizer-1: "));
            Assert.That(session.Logs()[0].ToString(), Is.EqualTo("1 system:5 lines"));
            Assert.That(session.WaveformInfo('A', 1).ToString(),
                        Is.EqualTo("4096 samples of 12 bits in 4 blocks, 1E-06 s apart, scale 0.00122070312, offset 0, "
                                   + "trigger 512"));
        }

        [Test]
        public void TheWalkEndsWithTheServersWarning()
        {
            var numbers = new List<int> { session.Event('A', EventSelector.First).Number };
            var end = Assert.Throws<HalvikException>(() =>
            {
                while (true) numbers.Add(session.Event('A', EventSelector.Next).Number);
            });
            Assert.That(numbers, Is.EqualTo(new[] { 1001, 1002, 1003, 1004, 1005 }));
            Assert.That(end.Code, Is.EqualTo(ResultCode.ServerWarning));
            Assert.That(end.ServerText, Is.Not.Empty);
            Assert.That(end.Message, Is.StringContaining(end.ServerText));
        }

        [Test]
        public void FieldsAreFoundByTheirWholeNameAndDecodedAsSet()
        {
            using (var other = Session.Connect(Servers.Host, Servers.DataPort))
            {
                var record = other.Event('W', EventSelector.First);
                Assert.That(record.TypeText, Is.EqualTo("LIMIT:HIGH"));
                // LEVEL2 comes first: a prefix match would give its value for LEVEL.
                Assert.That(record.Fields.Select(f => f.Key + "=" + f.Value).ToArray(),
                            Is.EqualTo(new[] { "LEVEL2=26", "LEVEL=25", "UNIT=Â°C" }));
                other.Encoding = Encoding.UTF8;
                Assert.That(other.Event('W', EventSelector.Current).Fields[2].Value, Is.EqualTo("°C"));
            }
        }
    }

    [TestFixture]
    public class Waveforms : SimFixture
    {
        [Test]
        public void AWhole24BitWaveformOverThreeBlocks()
        {
            using (var other = Session.Connect(Servers.Host, Servers.DataPort))
            {
                var info = other.WaveformInfo('W', 1);
                Assert.That(new[] { info.Bits, info.SampleCount, info.Blocks, info.Trigger },
                            Is.EqualTo(new[] { 24, 10, 3, 2 }));
                Assert.That(new[] { info.SampleInterval, info.Scale, info.Offset }, Is.EqualTo(new[] { 0.001, 0.5, 20.0 }));
                Assert.That(other.Waveform('W', 1),
                            Is.EqualTo(new[] { -8388608, 8388607, 0, -1, 1, 65536, -65537, 123456, -7654321, 32768 }));
            }
        }

        [Test]
        public void TheBuiltInTemperatureTraceComesWhole()
        {
            var info = session.WaveformInfo('T', 1);
            var samples = session.Waveform('T', 1);
            Assert.That(samples.Length, Is.EqualTo(info.SampleCount));
            Assert.That(samples.Any(s => s > short.MaxValue || s < short.MinValue), Is.True);
            Assert.That(samples.All(s => s >= -(1 << 23) && s < (1 << 23)), Is.True);
        }
    }

    [TestFixture]
    public class Failures
    {
        [Test]
        public void ARefusedConnectNamesThePeerAndTheSystemsError()
        {
            using (var session = new Session())
            {
                var error = Assert.Throws<HalvikException>(() => session.Open(Servers.Host, Servers.ClosedPort));
                Assert.That(error.Code, Is.EqualTo(ResultCode.SocketError));
                Assert.That(error.Cause, Is.EqualTo("connection refused by " + Servers.Host + ":" + Servers.ClosedPort));
                Assert.That(error.OsError, Is.Not.EqualTo(0));
                // The cause leads; the library's fixed message shows by its code's name.
                Assert.That(error.Message, Is.EqualTo("connect to " + Servers.Host + ":" + Servers.ClosedPort + ": "
                                                      + error.Cause + " (ResultCode.SocketError)"));
                Assert.That(error.Message, Is.Not.StringContaining(error.LibraryMessage));
            }
        }

        [Test]
        public void AnUnansweredCommandTimesOutAndClosesTheConnection()
        {
            using (var session = Session.Connect(Servers.Host, Servers.SilentPort))
            {
                session.Status();
                // Short only for the command that gets no answer, so that a
                // slow machine still answers the first one in time.
                session.TimeoutMs = 300;
                var error = Assert.Throws<HalvikException>(() => session.Status());
                Assert.That(error.Code, Is.EqualTo(ResultCode.Timeout));
                Assert.That(error.Cause, Is.EqualTo("no reply byte within 300 ms; connection closed"));
                Assert.That(error.LibraryMessage, Is.EqualTo("Communications Timed Out"));
                // A late reply must not answer the next command: there is none.
                Assert.That(Assert.Throws<HalvikException>(() => session.Status()).Code,
                            Is.EqualTo(ResultCode.NotConnected));
            }
        }

        [Test]
        public void TheServersErrorTextComesWithTheException()
        {
            using (var session = Session.Connect(Servers.Host, Servers.Port))
            {
                var error = Assert.Throws<HalvikException>(() => session.WaveformInfo('A', 99));
                Assert.That(error.Code, Is.EqualTo(ResultCode.ServerError));
                Assert.That(error.ServerText, Is.Not.Empty);
                Assert.That(error.Command, Is.EqualTo("DEV A GET WAVEINFO 99"));
            }
        }

        [Test]
        public void BadArgumentsAreRefusedInTheBinding()
        {
            using (var session = new Session())
            {
                Assert.Throws<ArgumentOutOfRangeException>(() => session.Waveform(256, 1));
                Assert.That(Assert.Throws<HalvikException>(() => session.TimeoutMs = 0).Code,
                            Is.EqualTo(ResultCode.BadParameter));
                Assert.That(Assert.Throws<HalvikException>(() => session.Status()).Code,
                            Is.EqualTo(ResultCode.NotConnected));
            }
        }

        [Test]
        public void ADisposedSessionIsFreedOnce()
        {
            var session = Session.Connect(Servers.Host, Servers.Port);
            session.Dispose();
            session.Dispose();
            Assert.That(session.Handle.IsClosed, Is.True);
            Assert.Throws<ObjectDisposedException>(() => session.Status());
        }
    }

    [TestFixture]
    public class Tracing
    {
        sealed class Traced
        {
            public TraceDirection Direction;
            public long TimeUs;
            public string Text;  // the bytes, one char each
        }

        // From a method of its own, so that nothing on the test's stack
        // holds the hook: only the session keeps it alive.
        static void Record(Session session, List<Traced> seen)
        {
            session.SetTrace((direction, timeUs, bytes) =>
                seen.Add(new Traced { Direction = direction, TimeUs = timeUs, Text = Texts.Latin1.GetString(bytes) }));
        }

        static void Collect()
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
            GC.Collect();
        }

        [Test]
        public void FramesEachWayWithTheirExactBytesAndTheConnectUntilTurnedOff()
        {
            var seen = new List<Traced>();
            using (var session = new Session())
            {
                Record(session, seen);
                Collect();
                session.Open(Servers.Host, Servers.Port);
                session.Reset();
                session.Status();
                session.Close();
                Assert.That(seen.Select(t => t.Direction).ToArray(), Is.EqualTo(new[]
                {
                    TraceDirection.Connect, TraceDirection.Sent, TraceDirection.Received,
                    TraceDirection.Sent, TraceDirection.Received, TraceDirection.Disconnect,
                }));
                Assert.That(seen.Select(t => t.Text).ToArray(), Is.EqualTo(new[]
                {
                    "connected to " + Servers.Host + ":" + Servers.Port,
                    "\u0002RESET\u0003",
                    "\u0002OK RESET\u0003",
                    "\u0002GET STATUS\u0003",
                    "\u0002OK GET STATUS SCRIPT=STOP DO=IDLE\r\nSOURCE=startup.dsc\r\nFILE=\u0003",
                    "disconnected",
                }));
                for (int i = 1; i < seen.Count; ++i) Assert.That(seen[i].TimeUs, Is.GreaterThanOrEqualTo(seen[i - 1].TimeUs));

                session.SetTrace(null);
                session.Open(Servers.Host, Servers.Port);
                session.Status();
                session.Close();
                Assert.That(seen.Count, Is.EqualTo(6));
            }
        }

        [Test]
        public void WhatTheHookThrowsComesFromTheCallAndTheSessionGoesOn()
        {
            using (var session = Session.Connect(Servers.Host, Servers.Port))
            {
                var thrown = 0;
                session.SetTrace((direction, timeUs, bytes) =>
                {
                    if (direction == TraceDirection.Received && thrown++ == 0)
                        throw new ApplicationException("hook failed");
                });
                var error = Assert.Throws<ApplicationException>(() => session.Status());
                Assert.That(error.Message, Is.EqualTo("hook failed"));
                // The library's call ran to its end: the next one has its own reply.
                Assert.That(session.Status().Script, Is.EqualTo(RunState.Stop));
                Assert.That(thrown, Is.EqualTo(2));
            }
        }

        [Test]
        public void DisposeTurnsTracingOffBeforeTheSessionCloses()
        {
            var seen = new List<Traced>();
            var session = Session.Connect(Servers.Host, Servers.Port);
            Record(session, seen);
            session.Status();
            session.Dispose();
            Assert.That(seen.Select(t => t.Direction).ToArray(),
                        Is.EqualTo(new[] { TraceDirection.Sent, TraceDirection.Received }));
        }
    }

    [TestFixture]
    public class NonBlockingMode
    {
        [StructLayout(LayoutKind.Sequential)]
        struct PollFd
        {
            public int Fd;
            public short Events;
            public short Revents;
        }

        [DllImport("libc", SetLastError = true)]
        static extern int poll([In, Out] PollFd[] fds, UIntPtr count, int timeoutMs);

        const short PollIn = 1, PollOut = 4;

        // One round of a host's event loop: waits as the session asks, then
        // makes the call again.
        static ResultCode WaitAndCallAgain(Session session, Func<ResultCode> call)
        {
            int timeoutMs;
            var wants = session.Wants(out timeoutMs);
            Assert.That(wants, Is.Not.EqualTo(WaitFor.None));
            var fds = new[]
            {
                new PollFd
                {
                    Fd = (int)session.Socket,
                    Events = (short)(((wants & WaitFor.Read) != 0 ? PollIn : 0) |
                                     ((wants & WaitFor.Write) != 0 ? PollOut : 0)),
                },
            };
            Assert.That(poll(fds, (UIntPtr)1, timeoutMs), Is.GreaterThanOrEqualTo(0));
            return call();
        }

        [Test]
        public void AStatusDrivenToItsEndByAPollLoop()
        {
            // A server of the test's own, which answers once the test has
            // seen the call wait for the reply.
            var listener = new TcpListener(IPAddress.Loopback, 0);
            listener.Start();
            try
            {
                using (var session = Session.Connect("127.0.0.1", ((IPEndPoint)listener.LocalEndpoint).Port))
                using (var peer = listener.AcceptTcpClient())
                {
                    session.NonBlocking = true;
                    Assert.Throws<InvalidOperationException>(() => session.Status());

                    // The out-values stay where they are while the call is in progress.
                    var states = new int[2];
                    var pinned = GCHandle.Alloc(states, GCHandleType.Pinned);
                    try
                    {
                        Func<ResultCode> call = () => (ResultCode)NativeMethods.halvik_Session_GET_STATUS(
                            session.Handle, out states[0], out states[1]);
                        var rc = call();
                        int timeoutMs;
                        while (rc == ResultCode.InProgress && (session.Wants(out timeoutMs) & WaitFor.Write) != 0)
                            rc = WaitAndCallAgain(session, call);
                        Assert.That(rc, Is.EqualTo(ResultCode.InProgress));
                        Assert.That(session.Wants(out timeoutMs), Is.EqualTo(WaitFor.Read));
                        Assert.That(timeoutMs, Is.GreaterThan(0));

                        var stream = peer.GetStream();
                        Assert.That(ReadFrame(stream), Is.EqualTo("GET STATUS"));
                        var reply = Texts.Latin1.GetBytes("\u0002OK GET STATUS SCRIPT=RUN DO=IDLE\u0003");
                        stream.Write(reply, 0, reply.Length);
                        while (rc == ResultCode.InProgress) rc = WaitAndCallAgain(session, call);

                        Assert.That(rc, Is.EqualTo(ResultCode.Ok));
                        Assert.That((RunState)states[0], Is.EqualTo(RunState.Run));
                        Assert.That((RunState)states[1], Is.EqualTo(RunState.Idle));
                        Assert.That(session.Wants(out timeoutMs), Is.EqualTo(WaitFor.None));
                        Assert.That(timeoutMs, Is.EqualTo(-1));
                    }
                    finally
                    {
                        pinned.Free();
                    }
                    session.NonBlocking = false;
                    Assert.That(session.LastReply(), Is.EqualTo("OK GET STATUS SCRIPT=RUN DO=IDLE"));
                }
            }
            finally
            {
                listener.Stop();
            }
        }

        static string ReadFrame(NetworkStream stream)
        {
            var frame = new List<byte>();
            int b;
            while ((b = stream.ReadByte()) >= 0 && b != 3)
                if (b != 2) frame.Add((byte)b);
            return Texts.Latin1.GetString(frame.ToArray());
        }
    }

    [TestFixture]
    public class Identifiers
    {
        // A server of its own that answers every command with one reply, to
        // hand out an identifier the simulator's data cannot hold.
        [Test]
        public void AnIdentifierFrom0x80OnIsOneByteBothWays()
        {
            var listener = new TcpListener(IPAddress.Loopback, 0);
            listener.Start();
            var port = ((IPEndPoint)listener.LocalEndpoint).Port;
            var commands = new List<byte[]>();
            var server = new Thread(() => Answer(listener, commands));
            server.Start();
            try
            {
                using (var session = Session.Connect("127.0.0.1", port))
                {
                    var device = session.Devices().Single();
                    Assert.That(device.Id, Is.EqualTo(0xE9));
                    Assert.That(device.Name, Is.EqualTo("sonde"));
                    var error = Assert.Throws<HalvikException>(() => session.Event(device.Id, EventSelector.First));
                    Assert.That(error.Code, Is.EqualTo(ResultCode.CommandMismatch));
                }
            }
            finally
            {
                listener.Stop();
                server.Join();
            }
            Assert.That(commands.Count, Is.EqualTo(2));
            Assert.That(commands[1], Is.EqualTo(Latin1Bytes("DEV \u00E9 GET EVENT FIRST")));
        }

        static byte[] Latin1Bytes(string text) { return Texts.Latin1.GetBytes(text); }

        static void Answer(TcpListener listener, List<byte[]> commands)
        {
            try
            {
                using (var client = listener.AcceptTcpClient())
                using (var stream = client.GetStream())
                    Serve(stream, commands);
            }
            catch (Exception error) when (error is SocketException || error is System.IO.IOException)
            {
                // The test stopped the listener before anyone connected, or
                // the client went away in the middle of a frame.
            }
        }

        static void Serve(NetworkStream stream, List<byte[]> commands)
        {
            var reply = Latin1Bytes("\u0002OK GET DEVICES COUNT=1\r\nDEV1=sonde:\u00E9:probe\u0003");
            var command = new List<byte>();
            int b;
            while ((b = stream.ReadByte()) >= 0)
            {
                if (b == 2) command.Clear();
                else if (b != 3) command.Add((byte)b);
                else
                {
                    lock (commands) commands.Add(command.ToArray());
                    stream.Write(reply, 0, reply.Length);
                }
            }
        }
    }

    [TestFixture]
    public class Threads
    {
        [Test]
        public void TwoSessionsOnTwoThreadsGetTheirOwnAnswers()
        {
            const int rounds = 40;
            var start = new Barrier(2);
            var failures = new List<Exception>();
            Action<int, char, int[]> work = (port, device, expected) =>
            {
                var waiting = true;
                try
                {
                    using (var session = Session.Connect(Servers.Host, port))
                    {
                        start.SignalAndWait();
                        waiting = false;
                        for (int round = 0; round < rounds; ++round)
                        {
                            Assert.That(session.Devices().Select(d => d.Id).ToArray(), Is.EqualTo(expected));
                            Assert.That(session.Waveform(device, 1).Length, Is.GreaterThan(0));
                            Assert.That(session.Event(device, EventSelector.First).Number, Is.GreaterThan(0));
                        }
                    }
                }
                catch (Exception error)
                {
                    lock (failures) failures.Add(error);
                    if (waiting) start.RemoveParticipant();  // the other thread goes on alone
                }
            };
            var threads = new[]
            {
                new Thread(() => work(Servers.Port, 'T', new int[] { 'A', 'B', 'T', '7' })),
                new Thread(() => work(Servers.DataPort, 'W', new int[] { 'W' })),
            };
            foreach (var thread in threads) thread.Start();
            foreach (var thread in threads) thread.Join();
            Assert.That(failures, Is.Empty);
        }
    }
}
