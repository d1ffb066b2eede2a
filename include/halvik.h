/*
 * halvik 1.3 — client library for remote-controlling a DURVEX server over
 * one TCP connection. This header is the complete reference for hosts; it
 * is plain C99 and usable from C++.
 *
 * ==========================================================================
 * How the library works
 * ==========================================================================
 *
 * The library keeps, for the whole process, one connection, one receive
 * buffer holding the last raw reply, and one parsed reply. Every call is
 * synchronous.
 *
 *   Command exports (names in capitals: halvik_GET_DEVICES, halvik_RESET,
 *   halvik_DEV_GET_EVENT, ...) each send one framed command, wait for the
 *   framed reply, parse it, and check that it answers the command sent.
 *   halvik_Get_WaveformData runs a series of such commands.
 *
 *   Accessor exports (halvik_Get_DeviceInfo, halvik_Get_EventTime, ...) run
 *   no exchange: they read the parsed reply that the last command export
 *   left, any number of times, in any order.
 *
 *   Raw exports (halvik_SendCmd, halvik_WaitCmdResp, halvik_Get_RespLen,
 *   halvik_Get_Response) let a host send any command text itself and read
 *   the raw reply; they never touch the parsed reply.
 *
 * Threads: make one call at a time, and make every call that uses the
 * connection from the thread that called halvik_Connect. The library has
 * no threads, locks or callbacks of its own, reads no configuration and
 * allocates nothing for the host.
 *
 * Several servers, several threads, millisecond time-outs, the cause of a
 * failure and samples wider than 16 bits: see halvik_session.h, whose
 * sessions stand beside these exports and share nothing with them.
 *
 * Linking: the shared library is libhalvik.so (SONAME libhalvik.so.1) or
 * halvik.dll with its import library halvik.lib; all 32 exports are plain
 * C functions (on Windows __cdecl, undecorated names, ordinals 1 to 32 in
 * the order of this header). The static library is libhalvik.a
 * (libhalvik_static.a on Windows); Windows hosts that link it define
 * HALVIK_STATIC before including this header (the CMake target
 * halvik::halvik_static does so).
 *
 * ==========================================================================
 * Rules that hold for every export
 * ==========================================================================
 *
 * Results. Every export returns an int32_t result code from
 * enum halvik_result_code (RC_OK is 0, every failure is non-zero), except
 * halvik_Disconnect and halvik_Get_Version (no result), halvik_Get_RespLen
 * (a length) and halvik_Get_FuncErrorMsg (a copied length).
 * halvik_Get_FuncErrorMsg turns any code into its English message.
 * Nothing is thrown, logged or shown: failures come back only as codes.
 *
 * Out-parameters. "At entry" below lists the out-parameters an export sets
 * before it does anything else, and to which value; they hold that value
 * after every failure that comes later. Other out-parameters are written
 * only when the export gets to them, so a failing call may leave them as
 * the host set them.
 *
 * Missing pointers. A NULL pointer that an export needs gives
 * RC_BAD_PARAMETER before anything else: nothing is sent and no
 * out-parameter is written, not even those set "at entry". A text buffer
 * may be NULL only when its count is 0 or less; a sample array only when
 * its capacity is 0 or less. Exceptions are stated with the export
 * (halvik_SendCmd, halvik_WaitCmdResp, halvik_GET_LOG,
 * halvik_Get_FuncErrorMsg, halvik_Get_Version).
 *
 * Host texts. A text that goes into a command (halvik_SendCmd, halvik_DO,
 * halvik_FILE_OPEN, halvik_SCRIPT_SOURCE, halvik_GET_LOG) must not contain
 * STX (0x02) or ETX (0x03), which delimit frames: such a text gives
 * RC_ILLEGAL_CHARACTER and nothing is sent. The same holds for the device
 * letter of the DEV exports (the low byte of their device argument): STX or
 * ETX there gives RC_ILLEGAL_CHARACTER, nothing sent. Texts are 8-bit
 * characters, NUL-terminated where they are arguments, and are sent
 * unchanged (nothing trimmed, quoted or escaped).
 *
 * The bounded copy. Every export that hands a text to the host copies it
 * this way (except halvik_Get_EventFieldName and halvik_Get_EventFieldValue,
 * below). Given a buffer with a count n and a text of L characters:
 *   - n <= 0:  nothing is written; the result is 0 when L is 0, else -1;
 *   - L <  n:  the L characters and a NUL are written; the result is L;
 *   - L == n:  the L characters are written, no NUL; the result is L;
 *   - L >  n:  the first n characters are written, no NUL; the result is -1.
 * Nothing beyond the first n bytes is written. The result goes to the
 * export's length out-parameter. To always get a terminated text, pass one
 * less than the buffer's size and terminate yourself:
 *     int32_t len;
 *     halvik_Get_DeviceInfo(1, &id, buf, sizeof buf - 1, &len);
 *     buf[len >= 0 ? len : (int32_t)sizeof buf - 1] = '\0';  // -1: cut
 *
 * The terminated copy (halvik_Get_EventFieldName, halvik_Get_EventFieldValue).
 * Given a maximum m, at most m characters are copied and a NUL is always
 * written after them, so the buffer must hold m + 1 bytes. The count is the
 * number of characters copied (m <= 0: only the NUL, count 0). A count
 * equal to m may mean the text was cut.
 *
 * What stays readable. The raw reply (halvik_Get_RespLen,
 * halvik_Get_Response) is forgotten when the next wait for a reply begins,
 * by halvik_WaitCmdResp or by any command export that got its command sent.
 * The parsed reply (all accessors, halvik_Get_ERROR_Msg,
 * halvik_Get_WARNING_Msg) is replaced as soon as a command export has
 * received a complete reply, whatever that reply holds: a command that
 * fails before that — a bad argument, no connection, a failed send, a
 * time-out, a socket error — leaves the previous one readable. Both
 * survive halvik_Disconnect and halvik_Connect.
 *
 * Transaction results. Every command export can return these, from the
 * step that failed; no step is retried:
 *   sending   RC_NOT_CONNECTED, RC_SOCKET_ERROR, RC_OUT_OF_MEMORY;
 *   waiting   RC_TIMEOUT, RC_SOCKET_ERROR, RC_RESPONSE_TOO_LARGE,
 *             RC_OUT_OF_MEMORY;
 *   parsing   RC_SERVER_ERROR, RC_SERVER_WARNING (the server's text is then
 *             in halvik_Get_ERROR_Msg / halvik_Get_WARNING_Msg),
 *             RC_UNKNOWN_FORMAT, RC_BAD_OK_RESPONSE, RC_NO_COMMAND_NAME,
 *             RC_INVALID_REQUEST (unreadable "WAVEBLOCK=" numbers on the
 *             OK line), RC_OUT_OF_MEMORY;
 *   checking  RC_COMMAND_MISMATCH (an OK reply for another kind of command;
 *             only the keyword class is compared, so any "OK GET ..." reply
 *             satisfies every GET command).
 * On RC_TIMEOUT the connection stays open and a late reply is taken by the
 * next wait as its own: disconnect and connect again to resynchronise.
 *
 * Numbers in replies. Decimal numbers are 32-bit signed; one outside that
 * range is refused like any other unreadable number. Reals are read as the
 * nearest double. Hexadecimal digits are upper case only.
 */
#ifndef HALVIK_H
#define HALVIK_H

#include <stdint.h>

#if defined(_WIN32)
#define HALVIK_CALL __cdecl
#if defined(HALVIK_BUILDING) || defined(HALVIK_STATIC)
#define HALVIK_API
#else
#define HALVIK_API __declspec(dllimport)
#endif
#else
#define HALVIK_CALL
#if defined(HALVIK_BUILDING)
#define HALVIK_API __attribute__((visibility("default")))
#else
#define HALVIK_API
#endif
#endif

/* The version halvik_Get_Version reports. */
#define HALVIK_VERSION_MAJOR 1
#define HALVIK_VERSION_MINOR 3

/* Largest number of bytes one exchange may receive (frame included), so a
 * reply's payload holds at most HALVIK_RESPONSE_LIMIT - 2 bytes. */
#define HALVIK_RESPONSE_LIMIT 16384

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. The text in quotes is the message halvik_Get_FuncErrorMsg
 * gives; every other value gives "Unknown Error Code". */
enum halvik_result_code {
    RC_OK = 0,                     /* "No Error" */
    RC_TIMEOUT = 1,                /* "Communications Timed Out": no reply bytes
                                   within the time-out; still connected */
    RC_NOT_CONNECTED = 2,          /* "Connection is closed" */
    RC_SOCKET_ERROR = 3,           /* connecting, sending or receiving failed, or
                                   the server closed the connection */
    RC_BAD_PARAMETER = 4,          /* an argument is out of range or missing */
    RC_UNKNOWN_FORMAT = 5,         /* the reply, or a value in it, lacks the
                                   expected structure */
    RC_BAD_OK_RESPONSE = 6,        /* the reply does not begin with a well-formed
                                   "OK", "ERROR" or "WARNING" */
    RC_NO_COMMAND_NAME = 7,        /* no known command keyword after "OK" */
    RC_SERVER_ERROR = 8,           /* the server answered "ERROR" and a text */
    RC_SERVER_WARNING = 9,         /* the server answered "WARNING" and a text */
    RC_COMMAND_MISMATCH = 10,      /* the reply answers another command, or
                                   echoes another waveform or block number */
    RC_INVALID_REQUEST = 11,       /* the last reply does not hold what an
                                   accessor reads, or a value is unreadable */
    RC_NOT_FOUND = 12,             /* a tagged line, field or value is missing */
    RC_SAMPLE_COUNT_MISMATCH = 13, /* a block's sample text has the wrong
                                      length for its header */
    RC_BAD_SAMPLE_DATA = 14,       /* a sample is not upper-case hexadecimal */
    RC_CHECKSUM_MISMATCH = 15,     /* a block's samples do not sum to its
                                   checksum */
    RC_ILLEGAL_CHARACTER = 16,     /* a host text holds STX or ETX */
    RC_OUT_OF_MEMORY = 100,        /* an allocation failed, or no socket could
                                   be created */
    RC_UNEXPECTED = 101,           /* never returned; only its message exists */
    RC_RESPONSE_TOO_LARGE = 102    /* one exchange brought more than
                                   HALVIK_RESPONSE_LIMIT bytes */
};

/* Command keyword after "OK" in a reply; -1 when none was identified. */
enum halvik_command_kind {
    CMD_DO = 0,
    CMD_EXIT = 1,
    CMD_FILE = 2,
    CMD_GET = 3,
    CMD_RESET = 4,
    CMD_SCRIPT = 5,
    CMD_DEV = 6
};

/* Run states reported by halvik_GET_STATUS; -1 when absent or unknown. */
enum halvik_run_state { RS_STOP = 0, RS_RUN = 1, RS_PAUSE = 2, RS_IDLE = 3, RS_ERROR = 4 };

/* Argument of halvik_SCRIPT_Ctrl: sends "SCRIPT END", "SCRIPT PAUSE",
 * "SCRIPT RESUME" or "SCRIPT RUN". */
enum halvik_script_action { SA_END = 0, SA_PAUSE = 1, SA_RESUME = 2, SA_RUN = 3 };

/* Argument of halvik_DEV_GET_EVENT: which event of the device to move to,
 * relative to the server's current event for that device. */
enum halvik_event_selector { ES_FIRST = 0, ES_LAST = 1, ES_NEXT = 2, ES_PREV = 3, ES_CURRENT = 4 };

/* ==== Connection (ordinals 1-3) ======================================== */

/* halvik_Connect(host, port) — opens the connection.
 *   host  NUL-terminated dotted IPv4 address (used as is, no look-up) or
 *         host name (its first IPv4 address is used).
 *   port  TCP port in the low 16 bits (65536 + 80 connects to port 80).
 * An existing connection is closed first. Blocks until the platform
 * reports success or failure; the time-out plays no part.
 * Returns RC_OK; RC_BAD_PARAMETER (host NULL, the existing connection is
 * kept); RC_SOCKET_ERROR (unresolvable name, refused or failed connect);
 * RC_OUT_OF_MEMORY (no socket could be created). After a failure other
 * than RC_BAD_PARAMETER the library is disconnected. The last reply stays
 * readable either way. */
HALVIK_API int32_t HALVIK_CALL halvik_Connect(const char* host, int32_t port);

/* halvik_Disconnect() — closes the connection; does nothing when there is
 * none. The last reply, raw and parsed, stays readable. */
HALVIK_API void HALVIK_CALL halvik_Disconnect(void);

/* halvik_Set_Timeout(seconds) — how long each wait for more reply bytes
 * may take, in whole seconds; 5 until changed. It bounds each pause, not
 * the whole reply. Applies from the next wait; kept across connections.
 * Returns RC_OK; RC_BAD_PARAMETER when seconds is 0 or less (the time-out
 * keeps its value). */
HALVIK_API int32_t HALVIK_CALL halvik_Set_Timeout(int32_t seconds);

/* ==== Raw exchange (ordinals 4-7) ====================================== */

/* halvik_SendCmd(text, length) — sends text[0..length) framed by STX and
 * ETX (length 0 sends just the two frame bytes). A NUL inside is sent like
 * any other byte. Leaves the raw and the parsed reply as they are.
 * Returns RC_OK; RC_BAD_PARAMETER (length negative, or text NULL with a
 * positive length); RC_ILLEGAL_CHARACTER (STX or ETX in the text, nothing
 * sent); RC_NOT_CONNECTED; RC_OUT_OF_MEMORY; RC_SOCKET_ERROR (the send
 * failed, part of the frame may have gone out; still connected).
 * Checks come in this order, so a bad text is reported even when not
 * connected. Wait for each reply before sending the next command. */
HALVIK_API int32_t HALVIK_CALL halvik_SendCmd(const char* text, int32_t length);

/* halvik_WaitCmdResp(length) — waits for one framed reply.
 *   length  out: the payload length (bytes between STX and ETX), written
 *           only on RC_OK; may be NULL.
 * First forgets the last raw reply (halvik_Get_RespLen is 0 until this
 * succeeds). Bytes before the STX are ignored; bytes after the ETX in the
 * same read are dropped. Does not touch the parsed reply.
 * Returns RC_OK; RC_NOT_CONNECTED; RC_TIMEOUT (no bytes within the time-out;
 * still connected); RC_SOCKET_ERROR (waiting or counting the bytes failed:
 * still connected; the server closed the connection or a receive failed:
 * now disconnected);
 * RC_RESPONSE_TOO_LARGE (more than HALVIK_RESPONSE_LIMIT bytes in this
 * exchange: the excess stays unread, so the next wait meets it again —
 * disconnect and connect again); RC_OUT_OF_MEMORY. */
HALVIK_API int32_t HALVIK_CALL halvik_WaitCmdResp(int32_t* length);

/* halvik_Get_RespLen() — payload length of the last complete reply (also
 * the last one a command export received); 0 when there is none or the
 * last wait failed. Never fails. */
HALVIK_API int32_t HALVIK_CALL halvik_Get_RespLen(void);

/* halvik_Get_Response(buffer, count, length) — copies the last payload.
 *   buffer  receives the payload by the bounded copy, with the count capped
 *           at the payload length: a payload without NUL bytes is copied
 *           without a terminating NUL even when buffer has room. A NUL
 *           inside the payload ends the copy there (and is written).
 *   count   characters buffer holds, 0 or more.
 *   length  out: the bounded copy's result (payload length, or -1 when cut).
 * At entry: length = 0 (after the checks).
 * Returns RC_OK (also with count 0 or no reply: nothing written, length
 * 0); RC_BAD_PARAMETER (count negative, buffer NULL or length NULL; length
 * not written). Use halvik_Get_RespLen() + 1 bytes and terminate at
 * *length to get a C string. */
HALVIK_API int32_t HALVIK_CALL halvik_Get_Response(char* buffer, int32_t count, int32_t* length);

/* ==== Server error and warning texts (ordinals 8-9) ==================== */

/* halvik_Get_ERROR_Msg(buffer, size, written) — the text after "ERROR" in
 * the last parsed reply (leading blanks skipped; later lines included).
 * halvik_Get_WARNING_Msg — the same for "WARNING".
 *   buffer   receives the text by the bounded copy; may be NULL when size
 *            is 0 or less.
 *   size     characters buffer holds.
 *   written  out: the bounded copy's result.
 * At entry: written = 0.
 * When the last parsed reply was no error (warning) reply, nothing is
 * copied and written stays 0.
 * Returns RC_OK, also when the text was cut (written -1); RC_BAD_PARAMETER
 * (written NULL, or buffer NULL with size > 0). The text stays readable
 * until the next command export parses a reply. */
HALVIK_API int32_t HALVIK_CALL halvik_Get_ERROR_Msg(char* buffer, int32_t size, int32_t* written);
HALVIK_API int32_t HALVIK_CALL halvik_Get_WARNING_Msg(char* buffer, int32_t size, int32_t* written);

/* ==== Listings (ordinals 10-14) ======================================== */

/* halvik_GET_DEVICES(count) — sends "GET DEVICES".
 *   count  out: the number of devices the reply announces ("COUNT=" on its
 *          OK line; 0 when absent or unreadable). Written whenever the
 *          reply was parsed: on RC_OK and on RC_COMMAND_MISMATCH; on every
 *          other result it keeps the caller's value.
 * Returns RC_OK; RC_BAD_PARAMETER (count NULL); the transaction results.
 * Then read each entry with halvik_Get_DeviceInfo. The numbering of the
 * entries (from 0 or 1) is the server's. */
HALVIK_API int32_t HALVIK_CALL halvik_GET_DEVICES(int32_t* count);

/* halvik_Get_DeviceInfo(device, identifier, buffer, size, copied) — one
 * device entry of the last GET reply (accessor, no exchange).
 *   device      entry number: the line "DEV<device>=" is read (tag in any
 *               letter case; DEV1= never matches DEV10=; the first wins).
 *   identifier  out: the single character between the first two colons of
 *               the entry ("name:A:description" gives 'A'), widened as a
 *               signed char. Pass it to the DEV exports as their device.
 *   buffer      receives the whole entry text after the tag, bounded copy.
 *   size        characters buffer holds.
 *   copied      out: the bounded copy's result.
 * At entry: identifier = 0, copied = 0.
 * Returns RC_OK; RC_BAD_PARAMETER (identifier or copied NULL, or buffer
 * NULL with size > 0); RC_INVALID_REQUEST (the last parsed reply is no
 * OK GET reply); RC_NOT_FOUND (no such entry; buffer untouched);
 * RC_UNKNOWN_FORMAT (no single character between two colons: the text is
 * copied all the same, identifier stays 0). */
HALVIK_API int32_t HALVIK_CALL halvik_Get_DeviceInfo(int32_t device, int32_t* identifier, char* buffer, int32_t size,
                                                     int32_t* copied);

/* halvik_GET_LOG(argument, count) — sends "GET LOG", or "GET LOG " and the
 * argument.
 *   argument  NUL-terminated text passed to the server unchanged, at most
 *             91 characters; NULL or empty sends plain "GET LOG".
 *   count     out: the number of logs, written as by halvik_GET_DEVICES.
 * Returns RC_OK; RC_BAD_PARAMETER (count NULL, or argument longer than 91
 * characters: nothing sent); RC_ILLEGAL_CHARACTER (STX or ETX in the
 * argument: nothing sent); the transaction results.
 * Then read each log with halvik_Get_LogInfo and halvik_Get_LogContents. */
HALVIK_API int32_t HALVIK_CALL halvik_GET_LOG(const char* argument, int32_t* count);

/* halvik_Get_LogInfo(log, buffer, size, contentsLength, copied) — one log
 * entry of the last GET reply (accessor, no exchange).
 *   log             entry number: the line "LOG<log>=" is read.
 *   buffer          receives the entry text after the tag, bounded copy.
 *   size            characters buffer holds.
 *   contentsLength  out: length of the log's contents (its ">" lines
 *                   joined by CR LF, without the ">"); 0 when it has none.
 *   copied          out: the bounded copy's result.
 * At entry: contentsLength = 0, copied = 0.
 * Returns RC_OK (also for a log without contents); RC_BAD_PARAMETER
 * (contentsLength or copied NULL, or buffer NULL with size > 0);
 * RC_INVALID_REQUEST (the last parsed reply is no OK GET reply);
 * RC_NOT_FOUND (no such log; buffer untouched). */
HALVIK_API int32_t HALVIK_CALL halvik_Get_LogInfo(int32_t log, char* buffer, int32_t size, int32_t* contentsLength,
                                                  int32_t* copied);

/* halvik_Get_LogContents(log, buffer, size, copied) — a log's contents:
 * its ">" lines without the ">", joined by CR LF (accessor, no exchange).
 *   buffer  receives the contents, bounded copy: pass contentsLength + 1
 *           (from halvik_Get_LogInfo) to get them whole and terminated.
 *   size    characters buffer holds.
 *   copied  out: the bounded copy's result; 0 when the log has no contents
 *           (buffer then untouched, not even a NUL is written).
 * At entry: copied = 0.
 * Returns RC_OK; RC_BAD_PARAMETER (copied NULL, or buffer NULL with
 * size > 0); RC_INVALID_REQUEST (the last parsed reply is no OK GET
 * reply); RC_NOT_FOUND (no such log). */
HALVIK_API int32_t HALVIK_CALL halvik_Get_LogContents(int32_t log, char* buffer, int32_t size, int32_t* copied);

/* ==== Control (ordinals 15-21) ========================================= */

/* halvik_GET_STATUS(scriptState, doState) — sends "GET STATUS".
 *   scriptState  out: the state after "SCRIPT=" on the reply's OK line, an
 *                RS_* value, or -1 when absent or not a known word.
 *   doState      out: the same for "DO=".
 * At entry: both -1; they stay -1 on every result but RC_OK.
 * Returns RC_OK; RC_BAD_PARAMETER (either pointer NULL); the transaction
 * results. */
HALVIK_API int32_t HALVIK_CALL halvik_GET_STATUS(int32_t* scriptState, int32_t* doState);

/* halvik_RESET() — sends "RESET".
 * halvik_EXIT() — sends "EXIT". What the server does then is its own
 * affair: the library stays connected until halvik_Disconnect.
 * Return RC_OK or the transaction results. */
HALVIK_API int32_t HALVIK_CALL halvik_RESET(void);
HALVIK_API int32_t HALVIK_CALL halvik_EXIT(void);

/* halvik_DO(text) — sends "DO " and the text.
 * halvik_FILE_OPEN(text) — sends "FILE OPEN " and the text.
 * halvik_SCRIPT_SOURCE(text) — sends "SCRIPT SOURCE " and the text.
 *   text  NUL-terminated, sent unchanged (an empty text sends the prefix
 *         with its trailing blank).
 * Return RC_OK; RC_BAD_PARAMETER (text NULL: nothing sent, also when not
 * connected); RC_ILLEGAL_CHARACTER (STX or ETX in the text: nothing sent);
 * RC_OUT_OF_MEMORY; the transaction results. The reply must carry the
 * keyword DO, FILE, respectively SCRIPT. */
HALVIK_API int32_t HALVIK_CALL halvik_DO(const char* text);
HALVIK_API int32_t HALVIK_CALL halvik_FILE_OPEN(const char* text);

/* halvik_SCRIPT_Ctrl(action) — sends "SCRIPT " and END, PAUSE, RESUME or
 * RUN for SA_END, SA_PAUSE, SA_RESUME or SA_RUN.
 * Returns RC_OK; RC_BAD_PARAMETER (action outside 0-3: nothing sent, also
 * when not connected); the transaction results. */
HALVIK_API int32_t HALVIK_CALL halvik_SCRIPT_Ctrl(int32_t action);

/* halvik_SCRIPT_SOURCE(text) — sends "SCRIPT SOURCE " and the text; see
 * halvik_DO above. */
HALVIK_API int32_t HALVIK_CALL halvik_SCRIPT_SOURCE(const char* text);

/* ==== Events (ordinals 22-27) ========================================== */

/* halvik_DEV_GET_EVENT(device, selector, eventNumber, typeNumber, typeText,
 *                      typeTextCount, typeTextLength)
 * — sends "DEV <d> GET EVENT <FIRST|LAST|NEXT|PREV|CURRENT>" and reads the
 * event's number and type. The rest of the event is read by the five
 * accessors below until the next command export.
 *   device          the device's identifier character (halvik_Get_DeviceInfo)
 *                   in the low byte.
 *   selector        an ES_* value.
 *   eventNumber     out: the number after "EVENT=" on the OK line.
 *   typeNumber      out: the number before the first ':' of the "TYPE="
 *                   line; -1 when the reply has no such line.
 *   typeText        receives the rest of the "TYPE=" line after that ':'
 *                   (further colons included), bounded copy; untouched when
 *                   there is no type line.
 *   typeTextCount   characters typeText holds.
 *   typeTextLength  out: the bounded copy's result.
 * At entry: eventNumber = -1, typeNumber = -1, typeTextLength = 0.
 * Returns RC_OK (also when the reply has no type line); RC_BAD_PARAMETER
 * (an out-pointer NULL, typeText NULL with a positive count, or selector
 * outside 0-4: nothing sent); the transaction results; RC_UNKNOWN_FORMAT
 * (no "EVENT=", an unreadable or negative event number — eventNumber then
 * holds the negative value read, or -1 —, or a type number that is
 * unreadable or longer than 20 characters). durvex-sim answers past the
 * last event with a warning (RC_SERVER_WARNING). */
HALVIK_API int32_t HALVIK_CALL halvik_DEV_GET_EVENT(int32_t device, int32_t selector, int32_t* eventNumber,
                                                    int32_t* typeNumber, char* typeText, int32_t typeTextCount,
                                                    int32_t* typeTextLength);

/* halvik_Get_EventTime(t1, ..., t6, t7) — the "TIME=" line of the last
 * parsed reply, whatever command it answered (accessor, no exchange): six
 * integers each closed by ':' (each at most 20 characters) into t1..t6 in
 * line order, then a real into t7. Their meaning is the server's.
 * At entry: nothing is written.
 * Each integer is stored as soon as it is read, so a failure leaves the
 * earlier ones written.
 * Returns RC_OK; RC_BAD_PARAMETER (any pointer NULL); RC_NOT_FOUND (no
 * time line, nothing written); RC_INVALID_REQUEST (an integer field
 * unreadable: the earlier ones written; or the real unreadable, a trailing
 * blank included: the six integers written and t7 = 0). */
HALVIK_API int32_t HALVIK_CALL halvik_Get_EventTime(int32_t* t1, int32_t* t2, int32_t* t3, int32_t* t4, int32_t* t5,
                                                    int32_t* t6, double* t7);

/* halvik_Get_EventWaveInfo(first, second) — the two integers of the
 * "WAVE=<first>:<second>" line of the last parsed reply, whatever command
 * it answered (accessor, no exchange). Servers use it for the event's
 * waveform number and position; the library gives it no meaning.
 * At entry: nothing is written.
 * Returns RC_OK; RC_BAD_PARAMETER (either pointer NULL); RC_NOT_FOUND (no
 * wave line); RC_INVALID_REQUEST (first unreadable: nothing written;
 * second unreadable: first written). */
HALVIK_API int32_t HALVIK_CALL halvik_Get_EventWaveInfo(int32_t* first, int32_t* second);

/* Event fields. Every ">" line of the last parsed reply (without its ">")
 * is one field, "name=value"; fields are numbered from 1 in reply order.
 * Lines of fewer than three characters, the ">" included, are no fields.
 * The three field exports accept any reply with the keyword DEV (waveform
 * replies too) and give RC_COMMAND_MISMATCH after any other reply,
 * including an ERROR or WARNING reply. After a waveform block
 * (halvik_DEV_GET_WAVEBLOCK, halvik_Get_WaveformData) the block's ">"
 * lines have been squeezed for decoding: they read as one field, the
 * sample digits with every blank and line break removed.
 *
 * halvik_Get_EventNumFields(count) — the number of fields.
 * At entry: count = 0.
 * Returns RC_OK; RC_BAD_PARAMETER (count NULL); RC_COMMAND_MISMATCH. */
HALVIK_API int32_t HALVIK_CALL halvik_Get_EventNumFields(int32_t* count);

/* halvik_Get_EventFieldName(field, name, maximum, copied) — a field's name:
 * its text before the first '=' (blanks before the '=' included), or the
 * whole field when it has no '='.
 *   field    field number, from 1.
 *   name     receives the name by the terminated copy: must hold
 *            maximum + 1 bytes.
 *   maximum  most characters to copy.
 *   copied   out: characters copied.
 * At entry: copied = 0 (after the argument checks).
 * Returns RC_OK; RC_BAD_PARAMETER (name or copied NULL, or field 0 or
 * less: copied not written); RC_COMMAND_MISMATCH; RC_NOT_FOUND (fewer
 * fields; name untouched). */
HALVIK_API int32_t HALVIK_CALL halvik_Get_EventFieldName(int32_t field, char* name, int32_t maximum, int32_t* copied);

/* halvik_Get_EventFieldValue(name, value, maximum, copied) — the value of
 * the first field whose text begins with name (letter case ignored; a
 * prefix is enough: "A" matches "A1=10" and gives "1=10"; pass "name=" to
 * match one field exactly). Blanks and '=' after the matched part are
 * skipped; the value runs to the end of the field. An empty name matches
 * the first field.
 *   name     NUL-terminated field name.
 *   value    receives the value by the terminated copy: must hold
 *            maximum + 1 bytes.
 *   maximum  most characters to copy.
 *   copied   out: characters copied.
 * At entry: copied = 0.
 * Returns RC_OK; RC_BAD_PARAMETER (a pointer NULL); RC_COMMAND_MISMATCH;
 * RC_NOT_FOUND (no field matches; value untouched). */
HALVIK_API int32_t HALVIK_CALL halvik_Get_EventFieldValue(const char* name, char* value, int32_t maximum,
                                                          int32_t* copied);

/* ==== Waveforms (ordinals 28-30) ======================================= */

/* halvik_DEV_GET_WAVEINFO(device, waveform, info1, ..., info6, blockCount)
 * — sends "DEV <d> GET WAVEINFO <waveform>" and reads the waveform's
 * description: the "INFO=" line holds six values separated by ':' (a real,
 * an integer, two reals, two integers; each but the last at most 20
 * characters), the "BLOCKS=" line the number of blocks, numbered from 1.
 * The library gives the six values no meaning (durvex-sim sends the
 * sample interval, the sample count, scale, offset, bits per sample and
 * the trigger position).
 *   device      identifier character in the low byte.
 *   waveform    the waveform number; the reply must echo it ("WAVEINFO=").
 *   info1..6    out: the six values (double, int32, double, double, int32,
 *               int32).
 *   blockCount  out: the number of blocks.
 * At entry: all seven out-values 0.
 * Values are stored as they are read, so a failure leaves the earlier
 * ones written and the others 0.
 * Returns RC_OK; RC_BAD_PARAMETER (a pointer NULL); the transaction
 * results; RC_COMMAND_MISMATCH (the reply echoes another waveform or
 * none); RC_NOT_FOUND (no info line, no blocks line, or an info value
 * unreadable); RC_INVALID_REQUEST (an info field not closed by ':' within
 * 20 characters, or the block count unreadable). */
HALVIK_API int32_t HALVIK_CALL halvik_DEV_GET_WAVEINFO(int32_t device, int32_t waveform, double* info1, int32_t* info2,
                                                       double* info3, double* info4, int32_t* info5, int32_t* info6,
                                                       int32_t* blockCount);

/* halvik_DEV_GET_WAVEBLOCK(device, waveform, block, samples, capacity,
 *                          sampleCount)
 * — sends "DEV <d> GET WAVEBLOCK <waveform> <block>" and decodes one block.
 * The reply's "BLOCK=<n>:<bits>:<checksum>" line is followed by ">" lines
 * of n samples in upper-case hexadecimal, bits/4 digits each (blanks and
 * line breaks between them are ignored), read as two's-complement numbers
 * of that width; the low 16 bits of their sum must equal the checksum.
 *   device       identifier character in the low byte.
 *   waveform     the waveform number; block  the block number, from 1.
 *                The reply must echo both ("WAVEBLOCK=<waveform>:<block>").
 *   samples      receives the samples from element 0 on, as int16_t (the
 *                low 16 bits of each value: exact up to 16-bit widths).
 *                May be NULL only when capacity is 0 or less.
 *   capacity     elements samples holds; samples beyond it are decoded and
 *                summed but not stored.
 *   sampleCount  out: samples stored.
 * At entry: sampleCount = 0.
 * Returns RC_OK; RC_BAD_PARAMETER (sampleCount NULL, or samples NULL with
 * a positive capacity); the transaction results; RC_COMMAND_MISMATCH (the
 * reply echoes another waveform or block); RC_NOT_FOUND (no block
 * header); RC_INVALID_REQUEST (a malformed header, or no ">" lines right
 * after it); RC_SAMPLE_COUNT_MISMATCH (the sample text is not n * bits/4
 * digits: nothing stored); RC_BAD_SAMPLE_DATA (a sample that is not
 * upper-case hexadecimal: the samples before it stay stored and counted);
 * RC_CHECKSUM_MISMATCH (all samples stay stored and counted). */
HALVIK_API int32_t HALVIK_CALL halvik_DEV_GET_WAVEBLOCK(int32_t device, int32_t waveform, int32_t block,
                                                        int16_t* samples, int32_t capacity, int32_t* sampleCount);

/* halvik_Get_WaveformData(device, waveform, samples, capacity, sampleCount)
 * — fetches a whole waveform: halvik_DEV_GET_WAVEINFO for its block count,
 * then halvik_DEV_GET_WAVEBLOCK for blocks 1, 2, ... in order, back to back
 * into samples, until all blocks are in or the array is full (a block that
 * does not fit whole is cut). One block's payload is under
 * HALVIK_RESPONSE_LIMIT bytes, so blockCount * HALVIK_RESPONSE_LIMIT
 * elements always suffice for sample widths of 4 bits or more.
 *   samples      receives the samples; NULL only when capacity <= 0.
 *   capacity     elements samples holds.
 *   sampleCount  out: samples stored by the blocks that succeeded.
 * At entry: sampleCount = 0.
 * Returns RC_OK (also when no block was requested: capacity 0 or less, or
 * no blocks); RC_BAD_PARAMETER (as halvik_DEV_GET_WAVEBLOCK); otherwise
 * the first failure of any of its requests, unchanged: sampleCount then
 * counts the earlier blocks only, and the elements after them may hold
 * samples of the failed block. Afterwards the parsed reply is that of the
 * last request. */
HALVIK_API int32_t HALVIK_CALL halvik_Get_WaveformData(int32_t device, int32_t waveform, int16_t* samples,
                                                       int32_t capacity, int32_t* sampleCount);

/* ==== Library (ordinals 31-32) ========================================= */

/* halvik_Get_FuncErrorMsg(code, buffer, count, length) — the English
 * message of any result code (see enum halvik_result_code); codes outside
 * the table give "Unknown Error Code". Reads no library state: callable at
 * any time.
 *   buffer  receives the message by the bounded copy; NULL counts as
 *           count 0.
 *   count   characters buffer holds.
 *   length  out: the bounded copy's result; may be NULL (not written).
 * Returns the bounded copy's result (the message length, or -1 when cut),
 * not a result code. The longest message fits in 96 bytes. */
HALVIK_API int32_t HALVIK_CALL halvik_Get_FuncErrorMsg(int32_t code, char* buffer, int32_t count, int32_t* length);

/* halvik_Get_Version(major, minor) — stores HALVIK_VERSION_MAJOR (1) and
 * HALVIK_VERSION_MINOR (3); a NULL pointer is skipped. Callable at any
 * time. */
HALVIK_API void HALVIK_CALL halvik_Get_Version(int32_t* major, int32_t* minor);

#ifdef __cplusplus
}
#endif

#endif /* HALVIK_H */
