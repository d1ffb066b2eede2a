// C# binding of the halvik library: the raw declarations of its C
// interface (NativeMethods) and, above them, Halvik.Session, a session as a
// .NET object whose methods return values and throw HalvikException.
//
// One file, no dependencies: add it to a project targeting netstandard2.0
// or later, .NET Framework 4.6.1 or later, .NET 6 or later, or Mono. The
// library must be loadable as "halvik": halvik.dll of the process's kind
// (x86 or x64) beside the executable on Windows, libhalvik.so on the
// library path on Linux (see NativeMethods.Library).
//
// Rules the declarations follow, because the C interface's conventions
// are not .NET's:
//   - every import says CallingConvention.Cdecl (on 32-bit Windows .NET's
//     default is StdCall, which unbalances the stack after each call);
//   - texts cross as bytes: byte[] NUL-terminated for arguments, byte[]
//     plus its size and the copied length for results, never string or
//     StringBuilder, so no code page is applied behind the host's back and
//     no NUL is looked for where the library writes none;
//   - sample buffers are short[] or int[] and their capacity counts
//     elements, not bytes;
//   - a session is a SafeHandle, so it is destroyed exactly once, also when
//     the host forgets to;
//   - the trace callback is a Cdecl delegate that takes its bytes as a
//     pointer and a length (a frame may hold NULs), referenced by the
//     session's handle for as long as the library may call it.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;
using System.Runtime.ExceptionServices;
using System.Runtime.InteropServices;
using System.Text;

namespace Halvik
{
    /// <summary>The library's result codes; every failure is non-zero.</summary>
    public enum ResultCode
    {
        Ok = 0,
        Timeout = 1,
        NotConnected = 2,
        SocketError = 3,
        BadParameter = 4,
        UnknownFormat = 5,
        BadOkResponse = 6,
        NoCommandName = 7,
        ServerError = 8,
        ServerWarning = 9,
        CommandMismatch = 10,
        InvalidRequest = 11,
        NotFound = 12,
        SampleCountMismatch = 13,
        BadSampleData = 14,
        ChecksumMismatch = 15,
        IllegalCharacter = 16,
        OutOfMemory = 100,
        Unexpected = 101,
        ResponseTooLarge = 102,
        /// <summary>Non-blocking mode: the call must be made again once
        /// the socket is ready (Session.Wants).</summary>
        InProgress = 200,
    }

    /// <summary>Run states of the script and of DO; Unknown when the reply had none.</summary>
    public enum RunState { Unknown = -1, Stop = 0, Run = 1, Pause = 2, Idle = 3, Error = 4 }

    /// <summary>Argument of halvik_SCRIPT_Ctrl.</summary>
    public enum ScriptAction { End = 0, Pause = 1, Resume = 2, Run = 3 }

    /// <summary>Which event of a device to move to.</summary>
    public enum EventSelector { First = 0, Last = 1, Next = 2, Prev = 3, Current = 4 }

    /// <summary>What a call in progress waits for on the session's socket.</summary>
    [Flags]
    public enum WaitFor { None = 0, Read = 1, Write = 2 }

    /// <summary>What a trace call reports.</summary>
    public enum TraceDirection
    {
        /// <summary>A whole frame sent: STX ... ETX.</summary>
        Sent = 1,
        /// <summary>A whole reply frame: STX ... ETX.</summary>
        Received = 2,
        /// <summary>Connected: "connected to host:port".</summary>
        Connect = 3,
        /// <summary>The connection closed, and why.</summary>
        Disconnect = 4,
        /// <summary>A wait ran out: the failure's text.</summary>
        Timeout = 5,
        /// <summary>An exchange failed: the bytes received so far.</summary>
        Partial = 6,
    }

    /// <summary>
    /// A session of the library (halvik_session*), destroyed when disposed
    /// or finalised.
    /// </summary>
    public sealed class SessionHandle : SafeHandle
    {
        public SessionHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        // The trace delegate the library may call: referenced from here, it
        // lives as long as the session does, finaliser runs included.
        internal TraceRelay Trace;

        protected override bool ReleaseHandle()
        {
            // Destroy disconnects, which traces: the host's hook hears
            // nothing of it (on the finaliser's thread, perhaps).
            var relay = Trace;
            if (relay != null) relay.Hook = null;
            NativeMethods.halvik_Session_Destroy(handle);
            GC.KeepAlive(relay);
            return true;
        }
    }

    /// <summary>
    /// Hands the library's trace calls to a Session's hook: copies the
    /// bytes, which live only during the call, and keeps the hook's
    /// exceptions out of the library's frames.
    /// </summary>
    sealed class TraceRelay
    {
        public readonly NativeMethods.TraceCallback Callback;
        volatile Action<TraceDirection, long, byte[]> hook;
        ExceptionDispatchInfo failure;

        public TraceRelay() { Callback = Call; }

        public Action<TraceDirection, long, byte[]> Hook
        {
            get { return hook; }
            set { hook = value; }
        }

        void Call(IntPtr user, int direction, long timeUs, IntPtr bytes, int length)
        {
            var target = hook;
            if (target == null) return;
            try
            {
                var copy = new byte[Math.Max(length, 0)];
                if (copy.Length > 0) Marshal.Copy(bytes, copy, 0, copy.Length);
                target((TraceDirection)direction, timeUs, copy);
            }
            catch (Exception error)
            {
                // Unwinding through the library would leave its call half
                // done: thrown again once the call has returned.
                if (failure == null) failure = ExceptionDispatchInfo.Capture(error);
            }
        }

        /// <summary>Throws what the hook threw since the last time.</summary>
        public void ThrowPending()
        {
            var pending = failure;
            if (pending == null) return;
            failure = null;
            pending.Throw();
        }
    }

    /// <summary>
    /// The C interface as declared in halvik.h and halvik_session.h, one
    /// import per function, in the headers' order. A new function of the
    /// library is declared here, in its family's section, and wrapped by a
    /// method of Session; a callback type goes beside it as a delegate
    /// marked [UnmanagedFunctionPointer(CallingConvention.Cdecl)].
    /// </summary>
    public static class NativeMethods
    {
        /// <summary>
        /// The module's name: halvik.dll on Windows, libhalvik.so on Linux
        /// (the unversioned name, which Debian-style installs keep in the
        /// development files; Mono hosts may map "halvik" to libhalvik.so.1
        /// with a dllmap, .NET hosts with NativeLibrary.SetDllImportResolver).
        /// </summary>
        public const string Library = "halvik";

        /// <summary>Largest number of bytes one exchange may receive: no
        /// text of a reply, and no block's sample count, reaches it.</summary>
        public const int ResponseLimit = 16384;

        // ==== The 32 exports of halvik.h, at their ordinals ====
        // They share one connection per process: one call at a time, from
        // the thread that connected.

        // Connection
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 1
        public static extern int halvik_Connect(byte[] host, int port);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 2
        public static extern void halvik_Disconnect();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 3
        public static extern int halvik_Set_Timeout(int seconds);

        // Raw exchange
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 4
        public static extern int halvik_SendCmd(byte[] text, int length);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 5
        public static extern int halvik_WaitCmdResp(out int length);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 6
        public static extern int halvik_Get_RespLen();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 7
        public static extern int halvik_Get_Response([In, Out] byte[] buffer, int count, out int length);

        // Server error and warning texts
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 8
        public static extern int halvik_Get_ERROR_Msg([In, Out] byte[] buffer, int size, out int written);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 9
        public static extern int halvik_Get_WARNING_Msg([In, Out] byte[] buffer, int size, out int written);

        // Listings
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 10
        public static extern int halvik_GET_DEVICES(out int count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 11
        public static extern int halvik_Get_DeviceInfo(int device, out int identifier, [In, Out] byte[] buffer,
                                                       int size, out int copied);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 12
        public static extern int halvik_GET_LOG(byte[] argument, out int count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 13
        public static extern int halvik_Get_LogInfo(int log, [In, Out] byte[] buffer, int size,
                                                    out int contentsLength, out int copied);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 14
        public static extern int halvik_Get_LogContents(int log, [In, Out] byte[] buffer, int size, out int copied);

        // Control
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 15
        public static extern int halvik_GET_STATUS(out int scriptState, out int doState);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 16
        public static extern int halvik_RESET();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 17
        public static extern int halvik_EXIT();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 18
        public static extern int halvik_DO(byte[] text);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 19
        public static extern int halvik_FILE_OPEN(byte[] text);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 20
        public static extern int halvik_SCRIPT_Ctrl(int action);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 21
        public static extern int halvik_SCRIPT_SOURCE(byte[] text);

        // Events
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 22
        public static extern int halvik_DEV_GET_EVENT(int device, int selector, out int eventNumber,
                                                      out int typeNumber, [In, Out] byte[] typeText,
                                                      int typeTextCount, out int typeTextLength);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 23
        public static extern int halvik_Get_EventTime(out int t1, out int t2, out int t3, out int t4, out int t5,
                                                      out int t6, out double t7);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 24
        public static extern int halvik_Get_EventWaveInfo(out int first, out int second);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 25
        public static extern int halvik_Get_EventNumFields(out int count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 26
        public static extern int halvik_Get_EventFieldName(int field, [In, Out] byte[] name, int maximum,
                                                           out int copied);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 27
        public static extern int halvik_Get_EventFieldValue(byte[] name, [In, Out] byte[] value, int maximum,
                                                            out int copied);

        // Waveforms
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 28
        public static extern int halvik_DEV_GET_WAVEINFO(int device, int waveform, out double info1, out int info2,
                                                         out double info3, out double info4, out int info5,
                                                         out int info6, out int blockCount);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 29
        public static extern int halvik_DEV_GET_WAVEBLOCK(int device, int waveform, int block,
                                                          [In, Out] short[] samples, int capacity,
                                                          out int sampleCount);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 30
        public static extern int halvik_Get_WaveformData(int device, int waveform, [In, Out] short[] samples,
                                                         int capacity, out int sampleCount);

        // Library
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 31
        public static extern int halvik_Get_FuncErrorMsg(int code, [In, Out] byte[] buffer, int count,
                                                         out int length);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 32
        public static extern void halvik_Get_Version(out int major, out int minor);

        // ==== The session interface of halvik_session.h ====
        // Sessions share nothing: different sessions may be used from
        // different threads at once, one call at a time each.

        // Life, time-out and failures
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 33
        public static extern int halvik_Session_Create(out SessionHandle session);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 34
        public static extern void halvik_Session_Destroy(IntPtr session);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 35
        public static extern int halvik_Session_SetTimeoutMs(SessionHandle session, int milliseconds);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 36
        public static extern int halvik_Session_LastError(SessionHandle session, out int osError,
                                                          [In, Out] byte[] buffer, int count, out int length);

        // Connection
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 37
        public static extern int halvik_Session_Connect(SessionHandle session, byte[] host, int port);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 38
        public static extern void halvik_Session_Disconnect(SessionHandle session);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 39
        public static extern int halvik_Session_Set_Timeout(SessionHandle session, int seconds);

        // Raw exchange
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 40
        public static extern int halvik_Session_SendCmd(SessionHandle session, byte[] text, int length);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 41
        public static extern int halvik_Session_WaitCmdResp(SessionHandle session, out int length);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 42
        public static extern int halvik_Session_Get_RespLen(SessionHandle session);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 43
        public static extern int halvik_Session_Get_Response(SessionHandle session, [In, Out] byte[] buffer,
                                                             int count, out int length);

        // Server error and warning texts
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 44
        public static extern int halvik_Session_Get_ERROR_Msg(SessionHandle session, [In, Out] byte[] buffer,
                                                              int size, out int written);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 45
        public static extern int halvik_Session_Get_WARNING_Msg(SessionHandle session, [In, Out] byte[] buffer,
                                                                int size, out int written);

        // Listings
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 46
        public static extern int halvik_Session_GET_DEVICES(SessionHandle session, out int count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 47
        public static extern int halvik_Session_Get_DeviceInfo(SessionHandle session, int device, out int identifier,
                                                               [In, Out] byte[] buffer, int size, out int copied);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 48
        public static extern int halvik_Session_GET_LOG(SessionHandle session, byte[] argument, out int count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 49
        public static extern int halvik_Session_Get_LogInfo(SessionHandle session, int log, [In, Out] byte[] buffer,
                                                            int size, out int contentsLength, out int copied);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 50
        public static extern int halvik_Session_Get_LogContents(SessionHandle session, int log,
                                                                [In, Out] byte[] buffer, int size, out int copied);

        // Control
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 51
        public static extern int halvik_Session_GET_STATUS(SessionHandle session, out int scriptState,
                                                           out int doState);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 52
        public static extern int halvik_Session_RESET(SessionHandle session);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 53
        public static extern int halvik_Session_EXIT(SessionHandle session);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 54
        public static extern int halvik_Session_DO(SessionHandle session, byte[] text);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 55
        public static extern int halvik_Session_FILE_OPEN(SessionHandle session, byte[] text);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 56
        public static extern int halvik_Session_SCRIPT_Ctrl(SessionHandle session, int action);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 57
        public static extern int halvik_Session_SCRIPT_SOURCE(SessionHandle session, byte[] text);

        // Events
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 58
        public static extern int halvik_Session_DEV_GET_EVENT(SessionHandle session, int device, int selector,
                                                              out int eventNumber, out int typeNumber,
                                                              [In, Out] byte[] typeText, int typeTextCount,
                                                              out int typeTextLength);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 59
        public static extern int halvik_Session_Get_EventTime(SessionHandle session, out int t1, out int t2,
                                                              out int t3, out int t4, out int t5, out int t6,
                                                              out double t7);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 60
        public static extern int halvik_Session_Get_EventWaveInfo(SessionHandle session, out int first,
                                                                  out int second);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 61
        public static extern int halvik_Session_Get_EventNumFields(SessionHandle session, out int count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 62
        public static extern int halvik_Session_Get_EventFieldName(SessionHandle session, int field,
                                                                   [In, Out] byte[] name, int maximum,
                                                                   out int copied);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 63
        public static extern int halvik_Session_Get_EventFieldValue(SessionHandle session, byte[] name,
                                                                    [In, Out] byte[] value, int maximum,
                                                                    out int copied);

        // Waveforms
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 64
        public static extern int halvik_Session_DEV_GET_WAVEINFO(SessionHandle session, int device, int waveform,
                                                                 out double info1, out int info2, out double info3,
                                                                 out double info4, out int info5, out int info6,
                                                                 out int blockCount);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 65
        public static extern int halvik_Session_DEV_GET_WAVEBLOCK(SessionHandle session, int device, int waveform,
                                                                  int block, [In, Out] short[] samples,
                                                                  int capacity, out int sampleCount);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 66
        public static extern int halvik_Session_Get_WaveformData(SessionHandle session, int device, int waveform,
                                                                 [In, Out] short[] samples, int capacity,
                                                                 out int sampleCount);

        // Full-width samples
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 67
        public static extern int halvik_Session_DEV_GET_WAVEBLOCK32(SessionHandle session, int device,
                                                                    int waveform, int block,
                                                                    [In, Out] int[] samples, int capacity,
                                                                    out int sampleCount);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 68
        public static extern int halvik_Session_Get_WaveformData32(SessionHandle session, int device,
                                                                   int waveform, [In, Out] int[] samples,
                                                                   int capacity, out int sampleCount);

        // Non-blocking mode
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 69
        public static extern int halvik_Session_SetNonBlocking(SessionHandle session, int on);
        // A file descriptor on POSIX, a SOCKET on Windows: pointer-sized.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 70
        public static extern IntPtr halvik_Session_Socket(SessionHandle session);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 71
        public static extern int halvik_Session_Wants(SessionHandle session, out int events, out int timeoutMs);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 72
        public static extern int halvik_Session_SetCallLimitMs(SessionHandle session, int milliseconds);

        // Tracing

        /// <summary>
        /// halvik_trace_fn: called on the session's thread from inside the
        /// call that sent or received. bytes and length are the frame (STX
        /// to ETX, NULs and all) or the event's text, valid during the call
        /// only. The library keeps the pointer: the delegate must stay
        /// referenced for as long as it is set, and must not let an
        /// exception out into the library.
        /// </summary>
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void TraceCallback(IntPtr user, int direction, long timeUs, IntPtr bytes, int length);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 73
        public static extern int halvik_Session_SetTrace(SessionHandle session, TraceCallback fn, IntPtr user);

        /// <summary>
        /// halvik_progress_fn: called after each block a whole-waveform call
        /// has stored, from inside the call, under the trace hook's rules;
        /// the delegate must stay referenced while it is set.
        /// </summary>
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void ProgressCallback(IntPtr user, int blocksDone, int blocks, int samplesStored);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 74
        public static extern int halvik_Session_SetProgress(SessionHandle session, ProgressCallback fn, IntPtr user);

        /// <summary>Not 0: the trace hook is also told where each call is (direction 7).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)] // ordinal 75
        public static extern int halvik_Session_SetTraceStates(SessionHandle session, int on);
    }

    /// <summary>
    /// Texts to and from the library's byte buffers. The library's texts
    /// are bytes with no code page of their own; Latin-1 maps each byte to
    /// one char and back, so nothing is lost on the way.
    /// </summary>
    public static class Texts
    {
        /// <summary>ISO-8859-1, present on every .NET runtime; a char it
        /// lacks throws instead of going out as '?'.</summary>
        public static readonly Encoding Latin1 =
            Encoding.GetEncoding(28591, EncoderFallback.ExceptionFallback, DecoderFallback.ReplacementFallback);

        /// <summary>The text as a NUL-terminated argument. A NUL inside
        /// would end the text early in C, so it is refused.</summary>
        public static byte[] Terminated(string text, Encoding encoding, string what)
        {
            if (text == null) throw new ArgumentNullException(what);
            if (text.IndexOf('\0') >= 0) throw new ArgumentException(what + " holds a NUL character", what);
            var bytes = new byte[encoding.GetByteCount(text) + 1];
            encoding.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        /// <summary>The first <paramref name="length"/> bytes of a buffer
        /// the library filled, decoded. Only those bytes: the library may
        /// have written no NUL, and what follows is an earlier text.</summary>
        public static string Decode(byte[] buffer, int length, Encoding encoding)
        {
            return encoding.GetString(buffer, 0, length);
        }

        /// <summary>A device's identifier as the library returns it (a
        /// char widened as signed, so bytes from 0x80 on are negative) as
        /// the byte it stands for, 0 to 255.</summary>
        public static int IdentifierByte(int identifier)
        {
            return identifier & 0xFF;
        }
    }

    /// <summary>A call of the library failed.</summary>
    public class HalvikException : Exception
    {
        public HalvikException(ResultCode code, string libraryMessage, string command, string cause, int osError,
                               string serverText)
            : base(Compose(code, libraryMessage, command, cause, serverText))
        {
            Code = code;
            LibraryMessage = libraryMessage;
            Command = command;
            Cause = cause;
            OsError = osError;
            ServerText = serverText;
        }

        /// <summary>The result code.</summary>
        public ResultCode Code { get; private set; }
        /// <summary>The library's English message for the code.</summary>
        public string LibraryMessage { get; private set; }
        /// <summary>What the session was doing, such as "GET DEVICES".</summary>
        public string Command { get; private set; }
        /// <summary>The session's LastError text, such as "connection
        /// refused by 127.0.0.1:7000"; empty when it had none.</summary>
        public string Cause { get; private set; }
        /// <summary>The operating system's error number behind the failure
        /// (errno, or WSAGetLastError on Windows), or 0.</summary>
        public int OsError { get; private set; }
        /// <summary>The server's ERROR or WARNING text, or null.</summary>
        public string ServerText { get; private set; }

        // The cause leads, in the session's words or, without them, this
        // binding's; the library's fixed message, which hosts compare and
        // which reads oddly, is shown by its code's name alone.
        static string Compose(ResultCode code, string libraryMessage, string command, string cause,
                              string serverText)
        {
            var text = new StringBuilder();
            if (!string.IsNullOrEmpty(command)) text.Append(command).Append(": ");
            var shown = string.IsNullOrEmpty(cause) || cause == libraryMessage ? Words(code) : cause;
            text.Append(shown);
            if (serverText != null && shown.IndexOf(serverText, StringComparison.Ordinal) < 0)
                text.Append(": ").Append(serverText);
            var name = Enum.IsDefined(typeof(ResultCode), code) ? "ResultCode." + code : "code " + (int)code;
            return text.Append(" (").Append(name).Append(')').ToString();
        }

        /// <summary>What a failure with this code and no cause of its own
        /// was, in this binding's words.</summary>
        public static string Words(ResultCode code)
        {
            switch (code)
            {
                case ResultCode.Timeout: return "no reply in time";
                case ResultCode.NotConnected: return "not connected";
                case ResultCode.SocketError: return "the connection failed";
                case ResultCode.BadParameter: return "the library refused an argument";
                case ResultCode.UnknownFormat: return "a reply in a form the library does not know";
                case ResultCode.BadOkResponse: return "an OK reply the library cannot read";
                case ResultCode.NoCommandName: return "a reply that names no command";
                case ResultCode.ServerError: return "the server answered ERROR";
                case ResultCode.ServerWarning: return "the server answered WARNING";
                case ResultCode.CommandMismatch: return "the reply answers another command";
                case ResultCode.InvalidRequest: return "the reply does not hold what was asked of it";
                case ResultCode.NotFound: return "the reply lacks what was asked for";
                case ResultCode.SampleCountMismatch: return "a block holds another number of samples than its header says";
                case ResultCode.BadSampleData: return "a block's samples cannot be read";
                case ResultCode.ChecksumMismatch: return "a block's samples do not add up to its checksum";
                case ResultCode.IllegalCharacter: return "a text holds a character the protocol does not allow";
                case ResultCode.OutOfMemory: return "out of memory";
                case ResultCode.ResponseTooLarge: return "a reply over the frame limit";
                default: return "a failure the library gives no words for";
            }
        }
    }

    public struct Status
    {
        public RunState Script;
        public RunState Do;

        /// <summary>"script STOP, DO IDLE".</summary>
        public override string ToString()
        {
            return "script " + Script.ToString().ToUpperInvariant() + ", DO " + Do.ToString().ToUpperInvariant();
        }
    }

    public sealed class Device
    {
        /// <summary>The entry's number in the listing.</summary>
        public int Number;
        /// <summary>The identifier byte (0 to 255) the DEV calls take.</summary>
        public int Id;
        /// <summary>The whole entry, "name:id:description".</summary>
        public string Entry;
        public string Name;
        public string Description;

        /// <summary>"1 A digitizer-1: 4-channel recorder".</summary>
        public override string ToString()
        {
            var id = Id >= 0x20 && Id < 0x7F ? ((char)Id).ToString() : "0x" + Id.ToString("X2");
            return Number + " " + id + " " + Name + (string.IsNullOrEmpty(Description) ? "" : ": " + Description);
        }
    }

    public sealed class Log
    {
        public int Number;
        /// <summary>The entry text after "LOGn=".</summary>
        public string Entry;
        /// <summary>The contents' lines joined by CR LF; empty when none.</summary>
        public string Contents;

        /// <summary>"1 system:5 lines".</summary>
        public override string ToString() { return Number + " " + Entry; }
    }

    public sealed class EventTime
    {
        /// <summary>The six integers of the time line, in line order.</summary>
        public int[] Parts;
        /// <summary>The real after them: the fraction of a second.</summary>
        public double Fraction;

        /// <summary>The parts as a calendar time, the fraction of a second
        /// to the tick (100 ns), of no stated time zone; null when they
        /// name no calendar time (month 13).</summary>
        public System.DateTime? DateTime
        {
            get
            {
                if (Parts == null || Parts.Length != 6 || !(Fraction >= 0 && Fraction < 1)) return null;
                try
                {
                    var whole = new System.DateTime(Parts[0], Parts[1], Parts[2], Parts[3], Parts[4], Parts[5],
                                                    DateTimeKind.Unspecified);
                    return whole.AddTicks((long)Math.Round(Fraction * TimeSpan.TicksPerSecond));
                }
                catch (ArgumentOutOfRangeException)
                {
                    return null;
                }
            }
        }

        /// <summary>"2024-05-17 14:03:12.000125", or the parts as they came.</summary>
        public override string ToString()
        {
            var when = DateTime;
            if (when.HasValue)
                return when.Value.ToString("yyyy-MM-dd HH:mm:ss.FFFFFFF", CultureInfo.InvariantCulture).TrimEnd('.');
            return string.Join(":", Parts ?? new int[0]) + " +" + Fraction.ToString("R", CultureInfo.InvariantCulture);
        }
    }

    public sealed class Event
    {
        public int Number;
        /// <summary>The type's number, or -1 when the reply had no type line.</summary>
        public int TypeNumber;
        public string TypeText;
        /// <summary>Null when the reply had no time line.</summary>
        public EventTime Time;
        /// <summary>The wave line's two integers, or null.</summary>
        public int[] Wave;
        /// <summary>The fields in reply order, by name.</summary>
        public List<KeyValuePair<string, string>> Fields;

        /// <summary>The time as a calendar time (Time.DateTime), or null.</summary>
        public System.DateTime? DateTime { get { return Time == null ? null : Time.DateTime; } }

        /// <summary>"event 1001, type 1 TRIGGER, at 2024-05-17 14:03:12.000125,
        /// wave 1:512, CHANNEL=1 LEVEL=0.250 V".</summary>
        public override string ToString()
        {
            var text = new StringBuilder("event ").Append(Number);
            if (TypeNumber != -1) text.Append(", type ").Append(TypeNumber).Append(' ').Append(TypeText);
            if (Time != null) text.Append(", at ").Append(Time);
            if (Wave != null) text.Append(", wave ").Append(string.Join(":", Wave));
            if (Fields != null && Fields.Count > 0)
                text.Append(", ").Append(string.Join(" ", Fields.Select(f => f.Key + "=" + f.Value)));
            return text.ToString();
        }
    }

    public struct WaveformInfo
    {
        public double SampleInterval;
        public int SampleCount;
        public double Scale;
        public double Offset;
        public int Bits;
        public int Trigger;
        public int Blocks;

        /// <summary>"4096 samples of 12 bits in 4 blocks, 1E-06 s apart,
        /// scale 0.00122070312, offset 0, trigger 512".</summary>
        public override string ToString()
        {
            var c = CultureInfo.InvariantCulture;
            return SampleCount + " samples of " + Bits + " bits in " + Blocks + " blocks, " +
                   SampleInterval.ToString("R", c) + " s apart, scale " + Scale.ToString("R", c) + ", offset " +
                   Offset.ToString("R", c) + ", trigger " + Trigger;
        }
    }

    /// <summary>
    /// One connection to one server, with its own time-out and replies.
    /// Calls on one Session are serialised, so threads may share it;
    /// separate sessions run at the same time.
    /// </summary>
    public sealed class Session : IDisposable
    {
        readonly SessionHandle handle;
        readonly object gate = new object();
        // One reply-sized buffer for the texts the library copies out: no
        // text of a reply is longer than the reply.
        readonly byte[] scratch = new byte[NativeMethods.ResponseLimit];
        int[] blockSamples;
        Encoding encoding = Texts.Latin1;
        bool nonBlocking;

        public Session()
        {
            SessionHandle created;
            var code = (ResultCode)NativeMethods.halvik_Session_Create(out created);
            if (code != ResultCode.Ok)
                throw new HalvikException(code, ErrorMessage(code), "create a session", "", 0, null);
            handle = created;
        }

        /// <summary>A new session connected to host:port.</summary>
        public static Session Connect(string host, int port, int timeoutMs = 5000)
        {
            var session = new Session();
            try
            {
                session.TimeoutMs = timeoutMs;
                session.Open(host, port);
                return session;
            }
            catch
            {
                session.Dispose();
                throw;
            }
        }

        /// <summary>How texts are encoded and decoded; Latin-1 unless set.</summary>
        public Encoding Encoding
        {
            get { return encoding; }
            set { if (value == null) throw new ArgumentNullException("value"); encoding = value; }
        }

        int timeoutMs = 5000;

        /// <summary>How long the connect and each wait for reply bytes may take.</summary>
        public int TimeoutMs
        {
            get { return timeoutMs; }
            set
            {
                lock (gate)
                {
                    Check(NativeMethods.halvik_Session_SetTimeoutMs(handle, value), "set the time-out");
                    timeoutMs = value;
                }
            }
        }

        /// <summary>The raw handle, for calls this class does not wrap.</summary>
        public SessionHandle Handle { get { return handle; } }

        // ---- Tracing ----

        /// <summary>
        /// Calls hook(direction, time in microseconds on a monotonic clock,
        /// bytes) for every frame sent and received (STX to ETX) and every
        /// connect, disconnect and time-out (its text) from now on; null
        /// turns tracing off, and so does Dispose. The hook runs on the
        /// calling thread inside the call; what it throws is thrown by the
        /// Session method it ran in once the library's call has returned
        /// (by the next one, for calls made through NativeMethods).
        /// </summary>
        public void SetTrace(Action<TraceDirection, long, byte[]> hook)
        {
            lock (gate)
            {
                if (hook == null)
                {
                    Check(NativeMethods.halvik_Session_SetTrace(handle, null, IntPtr.Zero), "turn tracing off");
                    if (handle.Trace != null) handle.Trace.Hook = null;
                    return;
                }
                // One delegate per session, kept by the handle: the library
                // never holds a pointer to one that was collected.
                if (handle.Trace == null) handle.Trace = new TraceRelay();
                handle.Trace.Hook = hook;
                Check(NativeMethods.halvik_Session_SetTrace(handle, handle.Trace.Callback, IntPtr.Zero),
                      "set the trace hook");
            }
        }

        // ---- Non-blocking mode ----

        /// <summary>
        /// On: a call of the library that would wait returns
        /// ResultCode.InProgress instead; make it again once Socket is
        /// ready for what Wants asks. Such calls are made through
        /// NativeMethods on Handle, with every out-value and buffer at the
        /// same address each time (in an array pinned by GCHandle):
        /// Session's own methods that talk to the server pass fresh ones,
        /// and throw InvalidOperationException while this is on.
        /// </summary>
        public bool NonBlocking
        {
            get { return nonBlocking; }
            set
            {
                lock (gate)
                {
                    Check(NativeMethods.halvik_Session_SetNonBlocking(handle, value ? 1 : 0), "set the mode");
                    nonBlocking = value;
                }
            }
        }

        /// <summary>The socket to wait on (a file descriptor on POSIX, a
        /// SOCKET on Windows), -1 when there is none; read it again after
        /// every ResultCode.InProgress.</summary>
        public IntPtr Socket { get { return NativeMethods.halvik_Session_Socket(handle); } }

        /// <summary>What the call in progress waits for, and at most how
        /// long (-1 with WaitFor.None: no call in progress).</summary>
        public WaitFor Wants(out int timeoutMs)
        {
            lock (gate)
            {
                int events;
                Check(NativeMethods.halvik_Session_Wants(handle, out events, out timeoutMs), "ask what the call waits for");
                return (WaitFor)events;
            }
        }

        void Blocking()
        {
            if (nonBlocking)
                throw new InvalidOperationException(
                    "the session is non-blocking: make its calls through NativeMethods on Handle");
        }

        // ---- Connection ----

        public void Open(string host, int port)
        {
            lock (gate)
            {
                Blocking();
                var text = Texts.Terminated(host, encoding, "host");
                Check(NativeMethods.halvik_Session_Connect(handle, text, port), "connect to " + host + ":" + port);
            }
        }

        public void Close()
        {
            lock (gate)
            {
                NativeMethods.halvik_Session_Disconnect(handle);
                ThrowPendingTrace();
            }
        }

        /// <summary>Disconnects and frees the session.</summary>
        public void Dispose()
        {
            handle.Dispose();
        }

        // ---- Control ----

        public Status Status()
        {
            lock (gate)
            {
                Blocking();
                int script, doing;
                Check(NativeMethods.halvik_Session_GET_STATUS(handle, out script, out doing), "GET STATUS");
                return new Status { Script = (RunState)script, Do = (RunState)doing };
            }
        }

        public void Reset()
        {
            lock (gate)
            {
                Blocking();
                Check(NativeMethods.halvik_Session_RESET(handle), "RESET");
            }
        }

        /// <summary>Asks the server application to exit.</summary>
        public void Exit()
        {
            lock (gate)
            {
                Blocking();
                Check(NativeMethods.halvik_Session_EXIT(handle), "EXIT");
            }
        }

        public void Do(string text)
        {
            lock (gate)
            {
                Blocking();
                Check(NativeMethods.halvik_Session_DO(handle, Texts.Terminated(text, encoding, "text")), "DO");
            }
        }

        public void FileOpen(string name)
        {
            lock (gate)
            {
                Blocking();
                Check(NativeMethods.halvik_Session_FILE_OPEN(handle, Texts.Terminated(name, encoding, "name")),
                      "FILE OPEN");
            }
        }

        public void Script(ScriptAction action)
        {
            lock (gate)
            {
                Blocking();
                Check(NativeMethods.halvik_Session_SCRIPT_Ctrl(handle, (int)action), "SCRIPT " + action);
            }
        }

        public void ScriptSource(string name)
        {
            lock (gate)
            {
                Blocking();
                Check(NativeMethods.halvik_Session_SCRIPT_SOURCE(handle, Texts.Terminated(name, encoding, "name")),
                      "SCRIPT SOURCE");
            }
        }

        // ---- Listings ----

        public Device[] Devices()
        {
            lock (gate)
            {
                Blocking();
                int count;
                Check(NativeMethods.halvik_Session_GET_DEVICES(handle, out count), "GET DEVICES");
                var devices = new List<Device>();
                for (int number = 0; number <= count; ++number)
                {
                    // The server numbers its entries from 0 or from 1.
                    int identifier, copied;
                    var code = (ResultCode)NativeMethods.halvik_Session_Get_DeviceInfo(
                        handle, number, out identifier, scratch, scratch.Length, out copied);
                    if (code == ResultCode.NotFound) continue;
                    Check(code, "GET DEVICES");
                    var entry = Texts.Decode(scratch, Whole(copied), encoding);
                    var parts = entry.Split(new[] { ':' }, 3);
                    devices.Add(new Device
                    {
                        Number = number,
                        Id = Texts.IdentifierByte(identifier),
                        Entry = entry,
                        Name = parts[0],
                        Description = parts.Length > 2 ? parts[2] : "",
                    });
                }
                return devices.ToArray();
            }
        }

        /// <summary>The logs (all, or the one named), with their contents.</summary>
        public Log[] Logs(string name = null)
        {
            lock (gate)
            {
                Blocking();
                int count;
                var argument = name == null ? null : Texts.Terminated(name, encoding, "name");
                Check(NativeMethods.halvik_Session_GET_LOG(handle, argument, out count), "GET LOG");
                var logs = new List<Log>();
                for (int number = 0; number <= count; ++number)
                {
                    int contentsLength, copied;
                    var code = (ResultCode)NativeMethods.halvik_Session_Get_LogInfo(
                        handle, number, scratch, scratch.Length, out contentsLength, out copied);
                    if (code == ResultCode.NotFound) continue;
                    Check(code, "GET LOG");
                    var log = new Log { Number = number, Entry = Texts.Decode(scratch, Whole(copied), encoding) };
                    // contentsLength + 1 bytes hold the contents whole; no
                    // contents leave the buffer untouched and copied 0.
                    var contents = new byte[contentsLength + 1];
                    Check(NativeMethods.halvik_Session_Get_LogContents(handle, number, contents, contents.Length,
                                                                       out copied), "GET LOG");
                    log.Contents = Texts.Decode(contents, Whole(copied), encoding);
                    logs.Add(log);
                }
                return logs.ToArray();
            }
        }

        // ---- Events ----

        /// <summary>Moves to a device's event and reads it whole.</summary>
        public Event Event(int device, EventSelector selector)
        {
            lock (gate)
            {
                Blocking();
                var command = "DEV " + DeviceText(device) + " GET EVENT " + selector.ToString().ToUpperInvariant();
                int number, typeNumber, typeLength;
                Check(NativeMethods.halvik_Session_DEV_GET_EVENT(handle, DeviceArgument(device), (int)selector,
                                                                 out number, out typeNumber, scratch,
                                                                 scratch.Length, out typeLength), command);
                var record = new Event
                {
                    Number = number,
                    TypeNumber = typeNumber,
                    // Without a type line the buffer is untouched: its bytes
                    // are an earlier text.
                    TypeText = typeNumber == -1 ? "" : Texts.Decode(scratch, Whole(typeLength), encoding),
                };
                int[] t = new int[6];
                double fraction;
                var code = (ResultCode)NativeMethods.halvik_Session_Get_EventTime(
                    handle, out t[0], out t[1], out t[2], out t[3], out t[4], out t[5], out fraction);
                if (code != ResultCode.NotFound)
                {
                    Check(code, command);
                    record.Time = new EventTime { Parts = t, Fraction = fraction };
                }
                int first, second;
                code = (ResultCode)NativeMethods.halvik_Session_Get_EventWaveInfo(handle, out first, out second);
                if (code != ResultCode.NotFound)
                {
                    Check(code, command);
                    record.Wave = new[] { first, second };
                }
                record.Fields = Fields(command);
                return record;
            }
        }

        List<KeyValuePair<string, string>> Fields(string command)
        {
            int count;
            Check(NativeMethods.halvik_Session_Get_EventNumFields(handle, out count), command);
            var fields = new List<KeyValuePair<string, string>>();
            for (int field = 1; field <= count; ++field)
            {
                // The terminated copy: maximum characters and a NUL, so the
                // buffer holds maximum + 1 bytes.
                int copied;
                Check(NativeMethods.halvik_Session_Get_EventFieldName(handle, field, scratch, scratch.Length - 1,
                                                                      out copied), command);
                var nameBytes = new byte[copied + 2];
                Array.Copy(scratch, nameBytes, copied);
                nameBytes[copied] = (byte)'=';  // "name=" matches this field, not every field it begins
                var value = "";
                var code = (ResultCode)NativeMethods.halvik_Session_Get_EventFieldValue(
                    handle, nameBytes, scratch, scratch.Length - 1, out copied);
                if (code != ResultCode.NotFound)
                {
                    Check(code, command);
                    value = Texts.Decode(scratch, copied, encoding);
                }
                fields.Add(new KeyValuePair<string, string>(
                    Texts.Decode(nameBytes, nameBytes.Length - 2, encoding), value));
            }
            return fields;
        }

        // ---- Waveforms ----

        public WaveformInfo WaveformInfo(int device, int waveform)
        {
            lock (gate)
            {
                Blocking();
                return ReadInfo(device, waveform);
            }
        }

        /// <summary>A whole waveform, every sample at full width (up to 32 bits).</summary>
        public int[] Waveform(int device, int waveform)
        {
            lock (gate)
            {
                Blocking();
                var info = ReadInfo(device, waveform);
                // A block's samples are fewer than its reply's bytes.
                if (blockSamples == null) blockSamples = new int[NativeMethods.ResponseLimit];
                var samples = new List<int>(Math.Max(info.SampleCount, 0));
                for (int block = 1; block <= info.Blocks; ++block)
                {
                    int count;
                    Check(NativeMethods.halvik_Session_DEV_GET_WAVEBLOCK32(
                              handle, DeviceArgument(device), waveform, block, blockSamples, blockSamples.Length,
                              out count),
                          "DEV " + DeviceText(device) + " GET WAVEBLOCK " + waveform + " " + block);
                    for (int i = 0; i < count; ++i) samples.Add(blockSamples[i]);
                }
                return samples.ToArray();
            }
        }

        WaveformInfo ReadInfo(int device, int waveform)
        {
            var info = new WaveformInfo();
            Check(NativeMethods.halvik_Session_DEV_GET_WAVEINFO(handle, DeviceArgument(device), waveform,
                                                                out info.SampleInterval, out info.SampleCount,
                                                                out info.Scale, out info.Offset, out info.Bits,
                                                                out info.Trigger, out info.Blocks),
                  "DEV " + DeviceText(device) + " GET WAVEINFO " + waveform);
            return info;
        }

        // ---- Raw exchange ----

        /// <summary>Sends a command text as it is and returns the reply's payload.</summary>
        public string Raw(string command)
        {
            if (command == null) throw new ArgumentNullException("command");
            lock (gate)
            {
                Blocking();
                return encoding.GetString(Exchange(encoding.GetBytes(command), "raw command"));
            }
        }

        /// <summary>The same on bytes.</summary>
        public byte[] RawBytes(byte[] command)
        {
            if (command == null) throw new ArgumentNullException("command");
            lock (gate)
            {
                Blocking();
                return Exchange(command, "raw command");
            }
        }

        /// <summary>The payload of the last reply received (by Raw or by any
        /// command); empty when the last wait failed.</summary>
        public string LastReply()
        {
            lock (gate) return encoding.GetString(Payload("last reply"));
        }

        byte[] Exchange(byte[] command, string what)
        {
            // The length counts bytes, not chars.
            Check(NativeMethods.halvik_Session_SendCmd(handle, command, command.Length), what);
            int length;
            Check(NativeMethods.halvik_Session_WaitCmdResp(handle, out length), what);
            return Payload(what);
        }

        byte[] Payload(string what)
        {
            var payload = new byte[NativeMethods.halvik_Session_Get_RespLen(handle)];
            // The copy is capped at the payload's length and writes no NUL
            // after it; a buffer is needed even for an empty payload.
            int length;
            Check(NativeMethods.halvik_Session_Get_Response(handle, payload.Length > 0 ? payload : scratch,
                                                            payload.Length, out length), what);
            if (length == payload.Length) return payload;
            // A NUL inside the payload ends the copy there.
            var cut = new byte[Whole(length)];
            Array.Copy(payload, cut, cut.Length);
            return cut;
        }

        // ---- Failures ----

        void Check(int result, string command)
        {
            Check((ResultCode)result, command);
        }

        void Check(ResultCode code, string command)
        {
            ThrowPendingTrace();
            if (code != ResultCode.Ok) throw Failure(code, command);
        }

        void ThrowPendingTrace()
        {
            var relay = handle.Trace;
            if (relay != null) relay.ThrowPending();
        }

        HalvikException Failure(ResultCode code, string command)
        {
            int osError, length;
            var cause = "";
            NativeMethods.halvik_Session_LastError(handle, out osError, scratch, scratch.Length, out length);
            if (length > 0) cause = Texts.Decode(scratch, length, encoding);
            string serverText = null;
            if (code == ResultCode.ServerError || code == ResultCode.ServerWarning)
            {
                int written;
                if (code == ResultCode.ServerError)
                    NativeMethods.halvik_Session_Get_ERROR_Msg(handle, scratch, scratch.Length, out written);
                else
                    NativeMethods.halvik_Session_Get_WARNING_Msg(handle, scratch, scratch.Length, out written);
                serverText = Texts.Decode(scratch, Math.Max(written, 0), encoding);
            }
            return new HalvikException(code, ErrorMessage(code), command, cause, osError, serverText);
        }

        /// <summary>The library's English message for any result code.</summary>
        public static string ErrorMessage(ResultCode code)
        {
            var buffer = new byte[128];  // the longest message fits in 96 bytes
            int length;
            NativeMethods.halvik_Get_FuncErrorMsg((int)code, buffer, buffer.Length, out length);
            return Texts.Decode(buffer, Math.Max(length, 0), Texts.Latin1);
        }

        /// <summary>The version of the 32 exports' interface.</summary>
        public static Version LibraryVersion()
        {
            int major, minor;
            NativeMethods.halvik_Get_Version(out major, out minor);
            return new Version(major, minor);
        }

        // A length from the bounded copy: -1 means the text was cut, which a
        // reply-sized buffer rules out.
        static int Whole(int length)
        {
            if (length < 0) throw new InvalidOperationException("a text of the reply did not fit a reply-sized buffer");
            return length;
        }

        static int DeviceArgument(int device)
        {
            if (device < 0 || device > 255)
                throw new ArgumentOutOfRangeException("device", device, "a device is one byte, 0 to 255");
            return device;
        }

        string DeviceText(int device)
        {
            return device >= 0 && device <= 255 ? Texts.Latin1.GetString(new[] { (byte)device }) : device.ToString();
        }
    }
}
