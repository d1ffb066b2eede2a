/* A host written in C: compiles against the public headers as C99, links
 * the shared library and calls every export while disconnected, and the
 * session interface on a session of its own. Prints each mismatch and
 * exits non-zero when there is any. */
#include "halvik.h"
#include "halvik_session.h"

#include <stdio.h>
#include <string.h>

/* Exercises the C interface from plain C in six groups that main runs in turn. No group expects to
   get a connection, so commands with usable arguments must answer RC_NOT_CONNECTED. Expect and
   ExpectCode print a mismatch, count it in g_failures and return, so one failure does not hide
   those after it. Only main reads the counter, once every group has run, to choose the exit
   status. */
static int g_failures = 0;

/* The long parameters take result codes, lengths and strcmp results alike, so one %ld format
   prints them all. */
static void Expect(const char* what, long got, long want) {
    if (got != want) {
        printf("%s: got %ld, want %ld\n", what, got, want);
        ++g_failures;
    }
}

/* Accessors without a reply may refuse in their own way; the result must
 * still be one of the codes. */
static void ExpectCode(const char* what, int32_t got) {
    /* The codes lie in two runs, and a value in the gap between them fails like one outside both.
       A code added beyond either end needs this test widened. */
    if (!((got >= RC_OK && got <= RC_ILLEGAL_CHARACTER) || (got >= RC_OUT_OF_MEMORY && got <= RC_RESPONSE_TOO_LARGE))) {
        /* The cast matters: int32_t need not be long, and printf reads a long for %ld. */
        printf("%s: %ld is no result code\n", what, (long)got);
        ++g_failures;
    }
}

static void Library(void) {
    char text[100];
    int32_t length = 0;
    int32_t major = 0;
    int32_t minor = 0;
    halvik_Get_Version(&major, &minor);
    /* The macros come from the header and the values from the linked library, so a header paired
       with another version's library fails here. */
    Expect("major version", major, HALVIK_VERSION_MAJOR);
    Expect("minor version", minor, HALVIK_VERSION_MINOR);
    /* What is compared is the return value: 24 is the length of "Communications Timed Out" without
       its NUL. The length written through the pointer is not compared. */
    Expect("message length", halvik_Get_FuncErrorMsg(RC_TIMEOUT, text, sizeof text, &length), 24);
    Expect("message text", strcmp(text, "Communications Timed Out"), 0);
}

static void Connection(void) {
    Expect("halvik_Set_Timeout(0)", halvik_Set_Timeout(0), RC_BAD_PARAMETER);
    Expect("halvik_Set_Timeout(5)", halvik_Set_Timeout(5), RC_OK);
    /* A NULL first argument must be refused as a bad parameter, which also leaves the later groups
       disconnected. */
    Expect("halvik_Connect(NULL)", halvik_Connect(NULL, 1), RC_BAD_PARAMETER);
    halvik_Disconnect();
}

static void RawExchange(void) {
    char text[16];
    /* No real length is -7. The failed wait must leave it as it is, while halvik_Get_Response
       further down must overwrite it with 0. */
    int32_t length = -7;
    /* 10 is the length of "GET STATUS" without its NUL. */
    Expect("halvik_SendCmd", halvik_SendCmd("GET STATUS", 10), RC_NOT_CONNECTED);
    Expect("halvik_WaitCmdResp", halvik_WaitCmdResp(&length), RC_NOT_CONNECTED);
    Expect("halvik_WaitCmdResp length", length, -7);
    Expect("halvik_Get_RespLen", halvik_Get_RespLen(), 0);
    /* Having no reply to hand out is no error here: the result is RC_OK with a length of 0. */
    Expect("halvik_Get_Response", halvik_Get_Response(text, sizeof text, &length), RC_OK);
    Expect("halvik_Get_Response length", length, 0);
}

static void Commands(void) {
    char text[32];
    int32_t a = 0, b = 0, c = 0, d = 0, e = 0;
    double x = 0, y = 0, z = 0;
    int16_t samples[8];
    Expect("halvik_GET_STATUS", halvik_GET_STATUS(&a, &b), RC_NOT_CONNECTED);
    Expect("halvik_RESET", halvik_RESET(), RC_NOT_CONNECTED);
    Expect("halvik_EXIT", halvik_EXIT(), RC_NOT_CONNECTED);
    Expect("halvik_DO", halvik_DO("X"), RC_NOT_CONNECTED);
    Expect("halvik_FILE_OPEN", halvik_FILE_OPEN("a.txt"), RC_NOT_CONNECTED);
    Expect("halvik_SCRIPT_Ctrl", halvik_SCRIPT_Ctrl(SA_RUN), RC_NOT_CONNECTED);
    Expect("halvik_SCRIPT_SOURCE", halvik_SCRIPT_SOURCE("s.txt"), RC_NOT_CONNECTED);
    Expect("halvik_GET_DEVICES", halvik_GET_DEVICES(&a), RC_NOT_CONNECTED);
    /* Unlike halvik_Connect, a NULL first argument here still gives RC_NOT_CONNECTED. */
    Expect("halvik_GET_LOG", halvik_GET_LOG(NULL, &a), RC_NOT_CONNECTED);
    Expect("halvik_DEV_GET_EVENT", halvik_DEV_GET_EVENT('A', ES_FIRST, &a, &b, text, sizeof text, &c),
           RC_NOT_CONNECTED);
    Expect("halvik_DEV_GET_WAVEINFO", halvik_DEV_GET_WAVEINFO('A', 1, &x, &a, &y, &z, &b, &c, &d), RC_NOT_CONNECTED);
    Expect("halvik_DEV_GET_WAVEBLOCK", halvik_DEV_GET_WAVEBLOCK('A', 1, 1, samples, 8, &e), RC_NOT_CONNECTED);
    Expect("halvik_Get_WaveformData", halvik_Get_WaveformData('A', 1, samples, 8, &e), RC_NOT_CONNECTED);
}

/* Runs after Commands, where each command was expected to fail, so there is no reply to read from. */
static void Accessors(void) {
    char text[32];
    int32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    double x = 0;
    ExpectCode("halvik_Get_ERROR_Msg", halvik_Get_ERROR_Msg(text, sizeof text, &a));
    ExpectCode("halvik_Get_WARNING_Msg", halvik_Get_WARNING_Msg(text, sizeof text, &a));
    ExpectCode("halvik_Get_DeviceInfo", halvik_Get_DeviceInfo(1, &a, text, sizeof text, &b));
    ExpectCode("halvik_Get_LogInfo", halvik_Get_LogInfo(1, text, sizeof text, &a, &b));
    ExpectCode("halvik_Get_LogContents", halvik_Get_LogContents(1, text, sizeof text, &a));
    ExpectCode("halvik_Get_EventTime", halvik_Get_EventTime(&a, &b, &c, &d, &e, &f, &x));
    ExpectCode("halvik_Get_EventWaveInfo", halvik_Get_EventWaveInfo(&a, &b));
    ExpectCode("halvik_Get_EventNumFields", halvik_Get_EventNumFields(&a));
    ExpectCode("halvik_Get_EventFieldName", halvik_Get_EventFieldName(1, text, sizeof text - 1, &a));
    ExpectCode("halvik_Get_EventFieldValue", halvik_Get_EventFieldValue("A", text, sizeof text - 1, &a));
}

static void Sessions(void) {
    halvik_session* session = NULL;
    char text[64];
    int32_t os_error = -1, length = -1, count = 0;
    int32_t wide[4];
    Expect("halvik_Session_Create", halvik_Session_Create(&session), RC_OK);
    Expect("a session", session != NULL, 1);
    /* LastError returns the recorded result of the session's last call rather than a result of its
       own: RC_OK here, RC_NOT_CONNECTED after the RESET below. */
    Expect("halvik_Session_LastError before any call",
           halvik_Session_LastError(session, &os_error, text, sizeof text, &length), RC_OK);
    Expect("no cause yet", length, 0);
    Expect("halvik_Session_SetTimeoutMs(0)", halvik_Session_SetTimeoutMs(session, 0), RC_BAD_PARAMETER);
    Expect("halvik_Session_SetTimeoutMs(250)", halvik_Session_SetTimeoutMs(session, 250), RC_OK);
    Expect("halvik_Session_RESET", halvik_Session_RESET(session), RC_NOT_CONNECTED);
    Expect("halvik_Session_LastError after it",
           halvik_Session_LastError(session, &os_error, text, sizeof text, &length), RC_NOT_CONNECTED);
    Expect("its cause", strcmp(text, "not connected"), 0);
    Expect("halvik_Session_DEV_GET_WAVEBLOCK32",
           halvik_Session_DEV_GET_WAVEBLOCK32(session, 'A', 1, 1, wide, 4, &count), RC_NOT_CONNECTED);
    /* Passing &count twice does no harm, as the NULL session must be refused first. */
    Expect("halvik_Session_GET_STATUS(NULL)", halvik_Session_GET_STATUS(NULL, &count, &count), RC_BAD_PARAMETER);
    halvik_Session_Disconnect(session);
    halvik_Session_Destroy(session);
    /* Destroying NULL must simply return. */
    halvik_Session_Destroy(NULL);
}

int main(void) {
    Library();
    Connection();
    RawExchange();
    Commands();
    Accessors();
    Sessions();
    /* The count is printed but not returned: POSIX hands on only the low 8 bits of an exit status,
       so 256 failures would read as success. */
    if (g_failures != 0) {
        printf("%d problem(s)\n", g_failures);
        return 1;
    }
    return 0;
}
