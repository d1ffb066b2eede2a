/*
 * halvik — client library for remote-controlling a DURVEX server over TCP.
 *
 * The library keeps one connection, one receive buffer and one parsed reply
 * for the whole process. Calls are synchronous: each command export sends
 * one framed command, waits for the framed reply (bounded by the time-out
 * set with halvik_Set_Timeout, 5 s by default) and parses it. Accessor
 * exports (halvik_Get_*) read the last parsed reply without another
 * exchange. Make one call at a time, from the thread that connected.
 *
 * Every export returns a result code (0 is RC_OK) except halvik_Disconnect,
 * halvik_Get_Version, halvik_Get_RespLen and halvik_Get_FuncErrorMsg.
 * halvik_Get_FuncErrorMsg turns any code into an English message.
 *
 * Text buffers are filled by the bounded copy: at most `count` characters
 * are written, a terminating NUL only when the text is shorter than
 * `count`, and the reported length is the text's length, or -1 when it was
 * cut. halvik_Get_EventFieldName and halvik_Get_EventFieldValue instead
 * always write a NUL after at most `maximum` characters, so their buffers
 * must hold maximum + 1 bytes.
 *
 * A pointer an export needs and that is missing gives RC_BAD_PARAMETER
 * before anything else happens.
 */
#ifndef HALVIK_H
#define HALVIK_H

#include <stdint.h>

#if defined(_WIN32)
#  define HALVIK_CALL __cdecl
#  if defined(HALVIK_BUILDING) || defined(HALVIK_STATIC)
#    define HALVIK_API
#  else
#    define HALVIK_API __declspec(dllimport)
#  endif
#else
#  define HALVIK_CALL
#  if defined(HALVIK_BUILDING)
#    define HALVIK_API __attribute__((visibility("default")))
#  else
#    define HALVIK_API
#  endif
#endif

#define HALVIK_VERSION_MAJOR 1
#define HALVIK_VERSION_MINOR 3

/* Largest number of bytes one exchange may receive (frame included). */
#define HALVIK_RESPONSE_LIMIT 16384

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum halvik_result_code {
    RC_OK = 0,
    RC_TIMEOUT = 1,
    RC_NOT_CONNECTED = 2,
    RC_SOCKET_ERROR = 3,
    RC_BAD_PARAMETER = 4,
    RC_UNKNOWN_FORMAT = 5,
    RC_BAD_OK_RESPONSE = 6,
    RC_NO_COMMAND_NAME = 7,
    RC_SERVER_ERROR = 8,
    RC_SERVER_WARNING = 9,
    RC_COMMAND_MISMATCH = 10,
    RC_INVALID_REQUEST = 11,
    RC_NOT_FOUND = 12,
    RC_SAMPLE_COUNT_MISMATCH = 13,
    RC_BAD_SAMPLE_DATA = 14,
    RC_CHECKSUM_MISMATCH = 15,
    RC_ILLEGAL_CHARACTER = 16,
    RC_OUT_OF_MEMORY = 100,
    RC_UNEXPECTED = 101,
    RC_RESPONSE_TOO_LARGE = 102
};

/* Keyword after "OK" in a reply; -1 when none was identified. */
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
enum halvik_run_state {
    RS_STOP = 0,
    RS_RUN = 1,
    RS_PAUSE = 2,
    RS_IDLE = 3,
    RS_ERROR = 4
};

/* Argument of halvik_SCRIPT_Ctrl. */
enum halvik_script_action {
    SA_END = 0,
    SA_PAUSE = 1,
    SA_RESUME = 2,
    SA_RUN = 3
};

/* Argument of halvik_DEV_GET_EVENT. */
enum halvik_event_selector {
    ES_FIRST = 0,
    ES_LAST = 1,
    ES_NEXT = 2,
    ES_PREV = 3,
    ES_CURRENT = 4
};

/* ---- Connection (ordinals 1-3) ---------------------------------------- */

/* Connects to host (dotted IPv4 address or host name) at the low 16 bits of
 * port. An existing connection is closed first. */
HALVIK_API int32_t HALVIK_CALL halvik_Connect(const char* host, int32_t port);
HALVIK_API void HALVIK_CALL halvik_Disconnect(void);
/* Seconds to wait for each piece of a reply; 1 or more. */
HALVIK_API int32_t HALVIK_CALL halvik_Set_Timeout(int32_t seconds);

/* ---- Raw exchange (ordinals 4-7) -------------------------------------- */

/* Sends text[0..length) framed by STX/ETX. STX or ETX inside the text gives
 * RC_ILLEGAL_CHARACTER and nothing is sent. */
HALVIK_API int32_t HALVIK_CALL halvik_SendCmd(const char* text, int32_t length);
/* Waits for one framed reply; stores its payload length (length may be
 * NULL). */
HALVIK_API int32_t HALVIK_CALL halvik_WaitCmdResp(int32_t* length);
/* Payload length of the last complete reply; 0 when there is none. */
HALVIK_API int32_t HALVIK_CALL halvik_Get_RespLen(void);
/* Copies the last payload by the bounded copy, count capped at the payload
 * length (so no NUL is added unless the payload holds one). */
HALVIK_API int32_t HALVIK_CALL halvik_Get_Response(char* buffer, int32_t count, int32_t* length);

/* ---- Server error and warning texts (ordinals 8-9) -------------------- */

HALVIK_API int32_t HALVIK_CALL halvik_Get_ERROR_Msg(char* buffer, int32_t size, int32_t* written);
HALVIK_API int32_t HALVIK_CALL halvik_Get_WARNING_Msg(char* buffer, int32_t size, int32_t* written);

/* ---- Listings (ordinals 10-14) ---------------------------------------- */

HALVIK_API int32_t HALVIK_CALL halvik_GET_DEVICES(int32_t* count);
HALVIK_API int32_t HALVIK_CALL halvik_Get_DeviceInfo(int32_t device, int32_t* identifier,
                                                     char* buffer, int32_t size, int32_t* copied);
/* argument may be NULL or empty; more than 91 characters: RC_BAD_PARAMETER. */
HALVIK_API int32_t HALVIK_CALL halvik_GET_LOG(const char* argument, int32_t* count);
HALVIK_API int32_t HALVIK_CALL halvik_Get_LogInfo(int32_t log, char* buffer, int32_t size,
                                                  int32_t* contentsLength, int32_t* copied);
HALVIK_API int32_t HALVIK_CALL halvik_Get_LogContents(int32_t log, char* buffer, int32_t size,
                                                      int32_t* copied);

/* ---- Control (ordinals 15-21) ----------------------------------------- */

HALVIK_API int32_t HALVIK_CALL halvik_GET_STATUS(int32_t* scriptState, int32_t* doState);
HALVIK_API int32_t HALVIK_CALL halvik_RESET(void);
HALVIK_API int32_t HALVIK_CALL halvik_EXIT(void);
HALVIK_API int32_t HALVIK_CALL halvik_DO(const char* text);
HALVIK_API int32_t HALVIK_CALL halvik_FILE_OPEN(const char* text);
HALVIK_API int32_t HALVIK_CALL halvik_SCRIPT_Ctrl(int32_t action);
HALVIK_API int32_t HALVIK_CALL halvik_SCRIPT_SOURCE(const char* text);

/* ---- Events (ordinals 22-27) ------------------------------------------ */

/* device: identifier character in the low byte; selector: ES_*. */
HALVIK_API int32_t HALVIK_CALL halvik_DEV_GET_EVENT(int32_t device, int32_t selector,
                                                    int32_t* eventNumber, int32_t* typeNumber,
                                                    char* typeText, int32_t typeTextCount,
                                                    int32_t* typeTextLength);
HALVIK_API int32_t HALVIK_CALL halvik_Get_EventTime(int32_t* t1, int32_t* t2, int32_t* t3,
                                                    int32_t* t4, int32_t* t5, int32_t* t6,
                                                    double* t7);
HALVIK_API int32_t HALVIK_CALL halvik_Get_EventWaveInfo(int32_t* first, int32_t* second);
HALVIK_API int32_t HALVIK_CALL halvik_Get_EventNumFields(int32_t* count);
/* field counted from 1; name must hold maximum + 1 bytes. */
HALVIK_API int32_t HALVIK_CALL halvik_Get_EventFieldName(int32_t field, char* name,
                                                         int32_t maximum, int32_t* copied);
/* value must hold maximum + 1 bytes. */
HALVIK_API int32_t HALVIK_CALL halvik_Get_EventFieldValue(const char* name, char* value,
                                                          int32_t maximum, int32_t* copied);

/* ---- Waveforms (ordinals 28-30) --------------------------------------- */

HALVIK_API int32_t HALVIK_CALL halvik_DEV_GET_WAVEINFO(int32_t device, int32_t waveform,
                                                       double* info1, int32_t* info2,
                                                       double* info3, double* info4,
                                                       int32_t* info5, int32_t* info6,
                                                       int32_t* blockCount);
/* samples may be NULL only when capacity is 0 or less. */
HALVIK_API int32_t HALVIK_CALL halvik_DEV_GET_WAVEBLOCK(int32_t device, int32_t waveform,
                                                        int32_t block, int16_t* samples,
                                                        int32_t capacity, int32_t* sampleCount);
HALVIK_API int32_t HALVIK_CALL halvik_Get_WaveformData(int32_t device, int32_t waveform,
                                                       int16_t* samples, int32_t capacity,
                                                       int32_t* sampleCount);

/* ---- Library (ordinals 31-32) ----------------------------------------- */

/* Returns (and stores in length) the bounded copy's result. A NULL buffer
 * counts as a count of 0; a NULL length is not written. */
HALVIK_API int32_t HALVIK_CALL halvik_Get_FuncErrorMsg(int32_t code, char* buffer, int32_t count,
                                                       int32_t* length);
HALVIK_API void HALVIK_CALL halvik_Get_Version(int32_t* major, int32_t* minor);

#ifdef __cplusplus
}
#endif

#endif /* HALVIK_H */
