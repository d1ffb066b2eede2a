/*
 * halvik 1.6 — the session interface: the library's calls on a session of
 * the host's own instead of the one connection per process of halvik.h.
 * Plain C99, usable from C++. Include it instead of, or after, halvik.h.
 *
 * ==========================================================================
 * Sessions
 * ==========================================================================
 *
 * A session is one connection to one server with its own time-out, raw
 * reply, parsed reply and last failure. A host makes as many as it needs
 * (halvik_Session_Create) and frees each one (halvik_Session_Destroy).
 * The 32 exports of halvik.h work on a session of their own, which no
 * handle reaches; they keep their behaviour exactly.
 *
 * Every call of halvik.h except halvik_Get_FuncErrorMsg and
 * halvik_Get_Version has a twin here, named halvik_Session_ and the
 * export's name without halvik_: halvik_Session_Connect,
 * halvik_Session_GET_STATUS, halvik_Session_DEV_GET_WAVEBLOCK, ... Each
 * takes the session first, then the export's own arguments in the same
 * order, and follows the export's documentation in halvik.h to the letter
 * (results, "at entry" values, missing pointers, the bounded and the
 * terminated copy, what stays readable), with these differences:
 *
 *   - A NULL session gives RC_BAD_PARAMETER before anything else (nothing
 *     is written); halvik_Session_Disconnect does nothing then, and
 *     halvik_Session_Get_RespLen returns 0.
 *   - halvik_Session_Connect resolves the host to all of its addresses,
 *     IPv6 and IPv4, and tries each in turn (a numeric address of either
 *     family is never looked up). The whole connect takes at most the
 *     session's time-out: one that has not finished by then gives
 *     RC_SOCKET_ERROR ("no answer from 10.0.0.5:7000 within 5000 ms", the
 *     osError ETIMEDOUT or WSAETIMEDOUT).
 *   - Each wait to send more bytes of a command takes at most the time-out
 *     too: a server that takes none for that long gives RC_SOCKET_ERROR
 *     ("server took no bytes within 5000 ms; connection closed").
 *   - A command call (every twin that sends its own command and waits for
 *     its reply) that fails after its command went out and before its
 *     reply was taken whole closes the connection, so that late or
 *     left-over reply bytes can never answer a later command: a time-out,
 *     a reply over HALVIK_RESPONSE_LIMIT, no memory for the reply, a failed
 *     count or receive, a send that failed part-way. LastError then ends
 *     in "; connection closed" ("no reply byte within 500 ms; connection
 *     closed"). The raw halvik_Session_SendCmd and _WaitCmdResp keep the
 *     connection: there the host runs the protocol itself.
 *   - Bytes that wait on the connection before a command call's command
 *     goes out are no answer to it (a reply the server sent twice, bytes
 *     after a reply taken whole): they are dropped, traced as
 *     HALVIK_TRACE_PARTIAL, and, should the call fail, counted at the end
 *     of LastError ("...; 12 stale bytes dropped before the command").
 *     The raw SendCmd and WaitCmdResp leave them to the host.
 *   - halvik_Session_GET_STATUS takes a reply whose OK line holds neither
 *     "SCRIPT=" nor "DO=" for the answer to another GET command:
 *     RC_COMMAND_MISMATCH ("reply holds no SCRIPT= or DO="), where
 *     halvik_GET_STATUS reads both states of it as unknown (-1).
 *   - The time-out is kept in milliseconds: halvik_Session_SetTimeoutMs,
 *     or halvik_Session_Set_Timeout in whole seconds. A session starts at
 *     5000 ms. halvik_Session_SetCallLimitMs also bounds a whole call.
 *     A call keeps the time-out and the call limit it began with: set
 *     while it is in progress (they are accepted), they apply from the
 *     next call on.
 *   - halvik_Session_LastError tells why the last call failed.
 *   - halvik_Session_DEV_GET_WAVEBLOCK32 and
 *     halvik_Session_Get_WaveformData32 store whole samples as int32_t.
 *   - A session can run without blocking (below), and can trace every
 *     frame it sends and receives (halvik_Session_SetTrace).
 *
 * Threads. Sessions share nothing: different sessions may be used at the
 * same time from different threads. One session takes one call at a time;
 * a host that shares one between threads serialises its calls. A session
 * may move between threads between calls. The exports of halvik.h keep
 * their own rule (one call at a time, from the thread that connected).
 *
 * ==========================================================================
 * Non-blocking mode
 * ==========================================================================
 *
 * A session starts blocking: each call returns once it has finished. After
 * halvik_Session_SetNonBlocking(s, 1) a call that cannot finish without
 * waiting returns HALVIK_RC_IN_PROGRESS at once instead. The host then
 * waits, in its own event loop, until the session's socket is ready for
 * what halvik_Session_Wants asks, or until the milliseconds it gives have
 * passed, and makes the same call again with the same arguments; and so
 * on until the call returns anything else. That last return is exactly
 * what the blocking call would have returned, with the same out-values
 * and buffers written. One thread can so drive any number of sessions:
 *
 *     halvik_Session_SetNonBlocking(s, 1);
 *     int32_t rc, events, wait_ms, script, doing;
 *     while ((rc = halvik_Session_GET_STATUS(s, &script, &doing)) == HALVIK_RC_IN_PROGRESS) {
 *         halvik_Session_Wants(s, &events, &wait_ms);
 *         struct pollfd p = {(int)halvik_Session_Socket(s),
 *                            (short)((events & HALVIK_WANT_READ ? POLLIN : 0) |
 *                                    (events & HALVIK_WANT_WRITE ? POLLOUT : 0)), 0};
 *         poll(&p, 1, wait_ms);   (or register the socket with any event loop)
 *     }
 *
 * Every call that talks to the server works this way: Connect, each command,
 * the raw SendCmd and WaitCmdResp, and Get_WaveformData (32), which goes on
 * with the block it stopped at and fetches none twice.
 *
 * The rules:
 *   - While HALVIK_RC_IN_PROGRESS stands, the call's out-values hold what
 *     it writes at entry; its buffers may hold part of what it will write.
 *     LastError gives HALVIK_RC_IN_PROGRESS and where the call is: "in
 *     progress: GET STATUS, waiting to read" (or "to write", "to
 *     connect"; a whole waveform also names its block, "GET WAVEFORM
 *     DATA: block 3 of 64, waiting to read"). The pointers given to the call
 *     must stay valid and be the same each time; the library checks the
 *     call and its number and size arguments, and refuses another call, or
 *     the same call with other numbers, with RC_BAD_PARAMETER.
 *   - Read halvik_Session_Socket again after every HALVIK_RC_IN_PROGRESS:
 *     a connect that tries several addresses makes a new socket for each.
 *   - A host name is resolved inside the first Connect call, which may
 *     block for as long as the resolver takes. Numeric addresses never do.
 *   - Time-outs are those of blocking mode: each wait may take the
 *     session's time-out, and the call limit bounds the call. A call made
 *     again after its deadline first takes whatever has come; it ends with
 *     the time-out only when nothing has. A host that was busy meanwhile
 *     loses no reply that came in time.
 *   - One call at a time, in either mode: while a call is in progress,
 *     every other call that uses the connection gives RC_BAD_PARAMETER at
 *     once ("a call is already in progress on this session: GET STATUS")
 *     and leaves the call in progress undisturbed. The refused call writes
 *     its at-entry out-values, as any call that fails does, and nothing
 *     else. LastError then gives the refusal until the call in progress is
 *     made again. Calls that use no connection (Get_Response, Get_RespLen,
 *     Get_DeviceInfo, Get_Event..., Get_ERROR_Msg, SetTimeoutMs,
 *     SetCallLimitMs, SetTrace, Wants, Socket) work; the accessors answer
 *     as after a failed call, and none of them changes what LastError
 *     says. SetNonBlocking gives RC_BAD_PARAMETER.
 *   - Disconnect or Destroy between calls cancels a call in progress and
 *     frees what it held; what the server sends afterwards is lost with
 *     the connection.
 *   - Hooks. The trace and progress hooks (and a window's paint handler on
 *     Windows) run inside a library call on their session: the call that
 *     sent, received or stored, or a Disconnect or Destroy, whose close
 *     the trace hook is told of. From there a call that uses the
 *     connection is refused as above (LastError says so until the running
 *     call returns, and then gives that call's own outcome), Disconnect
 *     does nothing, and Destroy is carried out once the outermost library
 *     call on the session has returned, Disconnect and Destroy counted as
 *     such calls: the handle stays valid until then, and nothing is done
 *     twice. The running call goes on undisturbed.
 * Undefined: calling a different session's handle as if it were this one,
 * and the same call made again with other pointers or texts.
 *
 * Version. This header belongs to release 1.6 of the library
 * (HALVIK_SESSION_VERSION_*). halvik_Get_Version keeps reporting 1.3, the
 * version of the 32 exports, which did not change.
 */
#ifndef HALVIK_SESSION_H
#define HALVIK_SESSION_H

#include <stdint.h>

#include "halvik.h"

/* The release this header belongs to. */
#define HALVIK_SESSION_VERSION_MAJOR 1
#define HALVIK_SESSION_VERSION_MINOR 6

/* The time-out a new session starts with, in milliseconds. */
#define HALVIK_SESSION_DEFAULT_TIMEOUT_MS 5000

#ifdef __cplusplus
extern "C" {
#endif

/* An opaque session. */
typedef struct halvik_session halvik_session;

/* ==== Life, time-out and failures ====================================== */

/* halvik_Session_Create(session) — makes a new, unconnected session.
 *   session  out: the new session; NULL on every failure.
 * Returns RC_OK; RC_BAD_PARAMETER (session NULL); RC_OUT_OF_MEMORY. */
HALVIK_API int32_t HALVIK_CALL halvik_Session_Create(halvik_session** session);

/* halvik_Session_Destroy(session) — disconnects and frees the session and
 * everything it holds; NULL does nothing. The handle is invalid after. */
HALVIK_API void HALVIK_CALL halvik_Session_Destroy(halvik_session* session);

/* halvik_Session_SetTimeoutMs(session, milliseconds) — how long each wait
 * for more reply bytes, and the connect, may take.
 * Returns RC_OK; RC_BAD_PARAMETER (milliseconds below 1: the time-out
 * keeps its value). */
HALVIK_API int32_t HALVIK_CALL halvik_Session_SetTimeoutMs(halvik_session* session, int32_t milliseconds);

/* halvik_Session_LastError(session, osError, buffer, count, length) — why
 * the last call made on the session failed. Calling it changes nothing.
 *   osError  out: the operating system's error number behind the failure
 *            (errno, or WSAGetLastError on Windows); 0 when there is none.
 *   buffer   receives a short English text by the bounded copy, such as
 *            "connection refused by 127.0.0.1:7000", "cannot resolve host
 *            'x'", "server closed the connection", "no reply byte
 *            within 500 ms" or "server error: <the server's first line>";
 *            an empty text after a call that succeeded. 256 characters
 *            always suffice.
 *   count    characters buffer holds.
 *   length   out: the bounded copy's result.
 * At entry: osError = 0, length = 0.
 * Returns the result code of the last call made on the session (RC_OK
 * before the first); RC_BAD_PARAMETER when session, osError or length is
 * NULL, or buffer is NULL with a positive count. */
HALVIK_API int32_t HALVIK_CALL halvik_Session_LastError(const halvik_session* session, int32_t* osError, char* buffer,
                                                        int32_t count, int32_t* length);

/* ==== Non-blocking mode ================================================= */

/* The result of a twin in non-blocking mode that cannot finish without
 * waiting. Only sessions give it: halvik_Get_FuncErrorMsg(200) gives
 * "Unknown Error Code". */
#define HALVIK_RC_IN_PROGRESS 200

/* What halvik_Session_Wants asks the host to wait for. */
#define HALVIK_WANT_READ 1
#define HALVIK_WANT_WRITE 2

/* halvik_Session_SetNonBlocking(session, on) — on != 0 makes the session
 * non-blocking, 0 blocking again (a session starts blocking).
 * Returns RC_OK; RC_BAD_PARAMETER (session NULL, or a call is in progress:
 * the mode stays). */
HALVIK_API int32_t HALVIK_CALL halvik_Session_SetNonBlocking(halvik_session* session, int32_t on);

/* halvik_Session_Socket(session) — the socket to wait on: a file
 * descriptor on POSIX, a SOCKET on Windows; -1 when there is none (or
 * session is NULL). A connect that tries several addresses makes a new
 * socket for each: read it again after every HALVIK_RC_IN_PROGRESS. */
HALVIK_API intptr_t HALVIK_CALL halvik_Session_Socket(const halvik_session* session);

/* halvik_Session_Wants(session, events, timeoutMs) — what the call in
 * progress waits for.
 *   events     out: HALVIK_WANT_READ and/or HALVIK_WANT_WRITE; 0 when no
 *              call is in progress.
 *   timeoutMs  out: milliseconds left before the wait times out (the
 *              session's time-out, or its call limit, whichever comes
 *              first): 0 when it has run out already, at most INT32_MAX;
 *              -1 when events is 0.
 * Returns RC_OK; RC_BAD_PARAMETER (a NULL argument). */
HALVIK_API int32_t HALVIK_CALL halvik_Session_Wants(const halvik_session* session, int32_t* events, int32_t* timeoutMs);

/* halvik_Session_SetCallLimitMs(session, milliseconds) — the longest one
 * call may take from its start, in both modes; 0 (the default) for no
 * limit. A call past its limit gives RC_TIMEOUT ("call not finished within
 * N ms; connection closed") and closes the connection; a whole-waveform
 * call still counts the samples it stored. For a connect the two limits
 * differ in their result: past the call limit RC_TIMEOUT, past its own
 * time-out (the session's) RC_SOCKET_ERROR ("no answer from H:P within N
 * ms"). Set while a call is in progress, the limit applies from the next
 * call.
 * Returns RC_OK; RC_BAD_PARAMETER (session NULL, milliseconds below 0). */
HALVIK_API int32_t HALVIK_CALL halvik_Session_SetCallLimitMs(halvik_session* session, int32_t milliseconds);

/* ==== Tracing =========================================================== */

/* The directions of a trace call. */
#define HALVIK_TRACE_SENT 1       /* a whole frame sent: STX ... ETX */
#define HALVIK_TRACE_RECEIVED 2   /* a whole reply frame: STX ... ETX */
#define HALVIK_TRACE_CONNECT 3    /* connected: "connected to H:P" */
#define HALVIK_TRACE_DISCONNECT 4 /* the connection closed, and why */
#define HALVIK_TRACE_TIMEOUT 5    /* a wait ran out: the failure's text */
#define HALVIK_TRACE_PARTIAL 6    /* an exchange failed: the bytes so far */
#define HALVIK_TRACE_STATE 7      /* where a call is now: "GET STATUS, receiving" */

/* A trace hook: user as given to halvik_Session_SetTrace; timeUs on a
 * monotonic clock in microseconds; bytes and length the frame, or the
 * event's text (not NUL-terminated; valid during the call only). */
typedef void(HALVIK_CALL* halvik_trace_fn)(void* user, int32_t direction, int64_t timeUs, const char* bytes,
                                           int32_t length);

/* halvik_Session_SetTrace(session, fn, user) — calls fn on the session's
 * thread for every frame and event from now on; fn NULL turns tracing off.
 * fn runs inside the call that sent or received, or inside the Disconnect
 * or Destroy that closed, under the rule for hooks above: on this session
 * it may use the calls that use no connection; one that uses it is
 * refused (RC_BAD_PARAMETER), Disconnect does nothing, and Destroy is
 * carried out once the outermost call on the session has returned. Off,
 * tracing costs nothing.
 * Returns RC_OK; RC_BAD_PARAMETER (session NULL). */
HALVIK_API int32_t HALVIK_CALL halvik_Session_SetTrace(halvik_session* session, halvik_trace_fn fn, void* user);

/* halvik_Session_SetTraceStates(session, on) — on (not 0): the trace hook
 * is also told, as HALVIK_TRACE_STATE, each change of where a call is: its
 * step ("GET STATUS, sending", "GET STATUS, receiving", "GET STATUS"
 * between steps), and in non-blocking mode each return for the host to
 * wait ("GET STATUS, waiting to read") and each call made again. Off (the
 * default), the hook is told of none of them. It holds across
 * halvik_Session_SetTrace and applies from the next change.
 * Returns RC_OK; RC_BAD_PARAMETER (session NULL). */
HALVIK_API int32_t HALVIK_CALL halvik_Session_SetTraceStates(halvik_session* session, int32_t on);

/* ==== Progress of a whole waveform ====================================== */

/* A progress hook: called after each block that halvik_Session_Get_WaveformData
 * or _Get_WaveformData32 has stored, with the blocks done so far, the
 * blocks the waveform has, and the samples stored so far. It runs inside
 * the call, under the rules of the trace hook. */
typedef void(HALVIK_CALL* halvik_progress_fn)(void* user, int32_t blocksDone, int32_t blocks, int32_t samplesStored);

/* halvik_Session_SetProgress(session, fn, user) — fn NULL turns it off.
 * Returns RC_OK; RC_BAD_PARAMETER (session NULL). */
HALVIK_API int32_t HALVIK_CALL halvik_Session_SetProgress(halvik_session* session, halvik_progress_fn fn, void* user);

/* ==== Twins of the 32 exports =========================================== */

/* Connection */
HALVIK_API int32_t HALVIK_CALL halvik_Session_Connect(halvik_session* session, const char* host, int32_t port);
HALVIK_API void HALVIK_CALL halvik_Session_Disconnect(halvik_session* session);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Set_Timeout(halvik_session* session, int32_t seconds);

/* Raw exchange */
HALVIK_API int32_t HALVIK_CALL halvik_Session_SendCmd(halvik_session* session, const char* text, int32_t length);
HALVIK_API int32_t HALVIK_CALL halvik_Session_WaitCmdResp(halvik_session* session, int32_t* length);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_RespLen(halvik_session* session);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_Response(halvik_session* session, char* buffer, int32_t count,
                                                           int32_t* length);

/* Server error and warning texts */
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_ERROR_Msg(halvik_session* session, char* buffer, int32_t size,
                                                            int32_t* written);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_WARNING_Msg(halvik_session* session, char* buffer, int32_t size,
                                                              int32_t* written);

/* Listings */
HALVIK_API int32_t HALVIK_CALL halvik_Session_GET_DEVICES(halvik_session* session, int32_t* count);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_DeviceInfo(halvik_session* session, int32_t device,
                                                             int32_t* identifier, char* buffer, int32_t size,
                                                             int32_t* copied);
HALVIK_API int32_t HALVIK_CALL halvik_Session_GET_LOG(halvik_session* session, const char* argument, int32_t* count);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_LogInfo(halvik_session* session, int32_t log, char* buffer,
                                                          int32_t size, int32_t* contentsLength, int32_t* copied);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_LogContents(halvik_session* session, int32_t log, char* buffer,
                                                              int32_t size, int32_t* copied);

/* Control */
HALVIK_API int32_t HALVIK_CALL halvik_Session_GET_STATUS(halvik_session* session, int32_t* scriptState,
                                                         int32_t* doState);
HALVIK_API int32_t HALVIK_CALL halvik_Session_RESET(halvik_session* session);
HALVIK_API int32_t HALVIK_CALL halvik_Session_EXIT(halvik_session* session);
HALVIK_API int32_t HALVIK_CALL halvik_Session_DO(halvik_session* session, const char* text);
HALVIK_API int32_t HALVIK_CALL halvik_Session_FILE_OPEN(halvik_session* session, const char* text);
HALVIK_API int32_t HALVIK_CALL halvik_Session_SCRIPT_Ctrl(halvik_session* session, int32_t action);
HALVIK_API int32_t HALVIK_CALL halvik_Session_SCRIPT_SOURCE(halvik_session* session, const char* text);

/* Events */
HALVIK_API int32_t HALVIK_CALL halvik_Session_DEV_GET_EVENT(halvik_session* session, int32_t device, int32_t selector,
                                                            int32_t* eventNumber, int32_t* typeNumber, char* typeText,
                                                            int32_t typeTextCount, int32_t* typeTextLength);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_EventTime(halvik_session* session, int32_t* t1, int32_t* t2,
                                                            int32_t* t3, int32_t* t4, int32_t* t5, int32_t* t6,
                                                            double* t7);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_EventWaveInfo(halvik_session* session, int32_t* first,
                                                                int32_t* second);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_EventNumFields(halvik_session* session, int32_t* count);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_EventFieldName(halvik_session* session, int32_t field, char* name,
                                                                 int32_t maximum, int32_t* copied);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_EventFieldValue(halvik_session* session, const char* name,
                                                                  char* value, int32_t maximum, int32_t* copied);

/* Waveforms */
HALVIK_API int32_t HALVIK_CALL halvik_Session_DEV_GET_WAVEINFO(halvik_session* session, int32_t device,
                                                               int32_t waveform, double* info1, int32_t* info2,
                                                               double* info3, double* info4, int32_t* info5,
                                                               int32_t* info6, int32_t* blockCount);
HALVIK_API int32_t HALVIK_CALL halvik_Session_DEV_GET_WAVEBLOCK(halvik_session* session, int32_t device,
                                                                int32_t waveform, int32_t block, int16_t* samples,
                                                                int32_t capacity, int32_t* sampleCount);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_WaveformData(halvik_session* session, int32_t device,
                                                               int32_t waveform, int16_t* samples, int32_t capacity,
                                                               int32_t* sampleCount);

/* ==== Full-width samples ================================================ */

/* halvik_Session_DEV_GET_WAVEBLOCK32 and halvik_Session_Get_WaveformData32
 * take the arguments of their 16-bit twins and follow the same rules, but
 * store int32_t samples: the whole two's-complement value for sample
 * widths up to 32 bits (a 24-bit "800000" is -8388608), and its low 32
 * bits for wider ones (the sample's last 8 digits, which must then be
 * upper-case hexadecimal too, else RC_BAD_SAMPLE_DATA). The checksum is
 * compared exactly as for the 16-bit twins. */
HALVIK_API int32_t HALVIK_CALL halvik_Session_DEV_GET_WAVEBLOCK32(halvik_session* session, int32_t device,
                                                                  int32_t waveform, int32_t block, int32_t* samples,
                                                                  int32_t capacity, int32_t* sampleCount);
HALVIK_API int32_t HALVIK_CALL halvik_Session_Get_WaveformData32(halvik_session* session, int32_t device,
                                                                 int32_t waveform, int32_t* samples, int32_t capacity,
                                                                 int32_t* sampleCount);

#ifdef __cplusplus
}
#endif

#endif /* HALVIK_SESSION_H */
