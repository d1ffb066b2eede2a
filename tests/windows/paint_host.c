/* A GUI host of halvik.dll: a window on the thread that calls the library,
 * invalidated every 100 ms by another thread, while one scenario (the
 * argument) runs a call that blocks:
 *
 *   connect   a connect to a listener whose backlog is full until it
 *             accepts, after 1.5 s: the window is painted all along;
 *   send      a 16 MiB command to a peer that reads nothing for 2 s: the
 *             same;
 *   reentry   that connect, with a paint handler that calls the library:
 *             what uses the connection is refused, the rest answers, and
 *             the connect goes on to its own result;
 *   destroy   (session only) that connect, with the session destroyed from
 *             the paint handler: it goes once the connect has returned;
 *   control   a command whose reply comes after 1 s: a reply wait paints
 *             nothing.
 *
 * Each runs on the 32 exports, or with "-session" on a session. Prints what
 * it measured; exits 0 when every check held, 1 otherwise. Allowances for
 * the machine grow by HALVIK_TEST_TIME_FACTOR (default 1). */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "halvik.h"
#include "halvik_session.h"
#include "paint_peers.h"
#include "paint_window.h"

/* The longest a window may go unpainted during a connect or a send. */
#define LONGEST_GAP_S 0.300
/* The connect and send scenarios' peer holds back this long. */
#define ACCEPT_AFTER_MS 1500
#define READ_AFTER_MS 2000
/* The control scenario's server answers this late. */
#define REPLY_AFTER_MS 1000
/* A call that blocked for the scenario takes at least this, at most
 * LONGEST_CALL_S (times the factor). */
#define SHORTEST_BLOCK_S 0.9
#define LONGEST_CALL_S 10.0
#define SEND_BYTES (16 * 1024 * 1024)
#define STATUS_REPLY "OK GET SCRIPT=RUN DO=IDLE"
#define REFUSAL_TEXT "a call is already in progress on this session: CONNECT"

static double g_factor = 1.0;
static int g_failures;

static void Check(int ok, const char* format, ...) {
    va_list arguments;
    if (ok) return;
    ++g_failures;
    printf("  FAILED: ");
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    printf("\n");
}

/* A deadline for something that only guards against a hang. */
static DWORD Guard(int milliseconds) { return (DWORD)(milliseconds * g_factor); }

static double TimeFactor(void) {
    const char* text = getenv("HALVIK_TEST_TIME_FACTOR");
    const double factor = text != NULL ? atof(text) : 1.0;
    return factor >= 1.0 ? factor : 1.0;
}

/* ---- The two ways in: the 32 exports and a session ------------------ */

static halvik_session* g_session;

typedef struct Target {
    const char* name;
    int32_t (*connect)(unsigned short port);
    int32_t (*send)(const char* text, int32_t length);
    int32_t (*get_status)(int32_t* script, int32_t* doing);
    void (*disconnect)(void);
    int32_t (*resp_len)(void);
    /* What a call that uses the connection gets from inside another. */
    int32_t refusal;
    /* LastError, asked from inside a refused call, says why. */
    int (*says_refused)(void);
} Target;

static int32_t ExportsConnect(unsigned short port) { return halvik_Connect("127.0.0.1", port); }
static int32_t ExportsSend(const char* text, int32_t length) { return halvik_SendCmd(text, length); }
static int32_t ExportsStatus(int32_t* script, int32_t* doing) { return halvik_GET_STATUS(script, doing); }
static void ExportsDisconnect(void) { halvik_Disconnect(); }
static int32_t ExportsRespLen(void) { return halvik_Get_RespLen(); }
static int NoLastError(void) { return 1; }

static int32_t SessionConnect(unsigned short port) { return halvik_Session_Connect(g_session, "127.0.0.1", port); }
static int32_t SessionSend(const char* text, int32_t length) { return halvik_Session_SendCmd(g_session, text, length); }
static int32_t SessionStatus(int32_t* script, int32_t* doing) {
    return halvik_Session_GET_STATUS(g_session, script, doing);
}
static void SessionDisconnect(void) { halvik_Session_Disconnect(g_session); }
static int32_t SessionRespLen(void) { return halvik_Session_Get_RespLen(g_session); }
static int SessionSaysRefused(void) {
    char text[256];
    int32_t os_error = -1, length = 0;
    const int32_t rc = halvik_Session_LastError(g_session, &os_error, text, (int32_t)sizeof text - 1, &length);
    text[length >= 0 ? length : 0] = '\0';
    return rc == RC_BAD_PARAMETER && os_error == 0 && strcmp(text, REFUSAL_TEXT) == 0;
}

static const Target kExports = {"32 exports",      ExportsConnect, ExportsSend,     ExportsStatus,
                                ExportsDisconnect, ExportsRespLen, RC_SOCKET_ERROR, NoLastError};
static const Target kSession = {"session interface", SessionConnect, SessionSend,      SessionStatus,
                                SessionDisconnect,   SessionRespLen, RC_BAD_PARAMETER, SessionSaysRefused};
static const Target* g_target;

/* ---- Checks shared by the scenarios --------------------------------- */

static void Report(const char* call, int32_t rc, const PaintStats* stats) {
    printf("  %s: result %d after %.3f s; %d paints, longest gap %.3f s; %d invalidations\n", call, (int)rc,
           stats->seconds, stats->paints, stats->longest_gap, stats->invalidations);
}

static void CheckBlocked(const PaintStats* stats) {
    Check(stats->seconds >= SHORTEST_BLOCK_S, "the call did not wait for the peer (%.3f s)", stats->seconds);
    Check(stats->seconds <= LONGEST_CALL_S * g_factor, "the call took %.3f s", stats->seconds);
}

static void CheckPainted(const PaintStats* stats) {
    Check(stats->paints > 0, "no paint during the call");
    Check(stats->longest_gap <= LONGEST_GAP_S * g_factor, "the window went %.3f s unpainted (allowed %.3f s)",
          stats->longest_gap, LONGEST_GAP_S * g_factor);
    /* Only WM_PAINT is taken from the queue. */
    Check(stats->others == 0, "another message was dispatched during the call");
    Check(TakeOther(), "another message was taken from the queue");
}

static int Setup(int ok, const char* what) {
    if (!ok) Check(0, "cannot set up %s", what);
    return ok;
}

/* A listener whose backlog is full, accepting after ACCEPT_AFTER_MS. */
static int StartFullListener(Peer* peer, const char* reply) {
    if (!Setup(PeerListen(peer, 1, 0) && PeerFillBacklog(peer, Guard(5000)), "the full listener")) return 0;
    peer->accept_after_ms = ACCEPT_AFTER_MS;
    peer->reply = reply;
    return Setup(PeerStart(peer), "the listener's thread");
}

static void CheckStatusAfter(void) {
    int32_t script = -5, doing = -5;
    const int32_t rc = g_target->get_status(&script, &doing);
    printf("  GET STATUS after it: result %d, states %d %d\n", (int)rc, (int)script, (int)doing);
    Check(rc == RC_OK && script == RS_RUN && doing == RS_IDLE, "GET STATUS after the connect");
}

/* ---- Scenarios -------------------------------------------------------- */

static void ConnectScenario(void) {
    Peer peer = {0};
    int32_t rc;
    PaintStats stats;
    if (!StartFullListener(&peer, NULL)) return;
    PostOther();
    MeasureBegin();
    rc = g_target->connect(peer.port);
    stats = MeasureEnd();
    Report("connect", rc, &stats);
    Check(rc == RC_OK, "the connect failed");
    CheckBlocked(&stats);
    CheckPainted(&stats);
}

static void SendScenario(void) {
    Peer peer = {0};
    int32_t rc;
    PaintStats stats;
    char* text = malloc(SEND_BYTES);
    if (!Setup(text != NULL, "the command text")) return;
    memset(text, 'x', SEND_BYTES);
    /* A small receive buffer, so that the send has to wait for the peer. */
    if (!Setup(PeerListen(&peer, 1, 65536), "the peer")) return;
    peer.read_after_ms = READ_AFTER_MS;
    if (!Setup(PeerStart(&peer), "the peer's thread")) return;
    if (!Setup(g_target->connect(peer.port) == RC_OK, "the connection")) return;
    PostOther();
    MeasureBegin();
    rc = g_target->send(text, SEND_BYTES);
    stats = MeasureEnd();
    Report("send of 16 MiB", rc, &stats);
    Check(rc == RC_OK, "the send failed");
    CheckBlocked(&stats);
    CheckPainted(&stats);
    Check(WaitForSingleObject(peer.framed, Guard(30000)) == WAIT_OBJECT_0 && peer.frame_bytes == SEND_BYTES + 2,
          "the peer got %lld bytes of the frame", peer.frame_bytes);
    free(text);
}

/* What the library answers without a connection. */
typedef struct Answers {
    char error_text[128];
    int32_t major, minor;
    int32_t resp_len;
} Answers;

static Answers LibraryAnswers(void) {
    Answers answers;
    memset(&answers, 0, sizeof answers);
    halvik_Get_FuncErrorMsg(RC_SOCKET_ERROR, answers.error_text, (int32_t)sizeof answers.error_text - 1, NULL);
    halvik_Get_Version(&answers.major, &answers.minor);
    answers.resp_len = g_target->resp_len();
    return answers;
}

/* What the paint handler saw of the library during the blocked connect. */
static struct {
    Answers outside;
    int paints;
    int not_refused;
    int not_said;
    int other_answers;
} g_reentry;

static void ReenterFromPaint(void) {
    int32_t script = 0, doing = 0;
    Answers inside;
    ++g_reentry.paints;
    if (g_target->get_status(&script, &doing) != g_target->refusal) ++g_reentry.not_refused;
    if (!g_target->says_refused()) ++g_reentry.not_said;
    g_target->disconnect();
    inside = LibraryAnswers();
    if (memcmp(&inside, &g_reentry.outside, sizeof inside) != 0) ++g_reentry.other_answers;
}

static void ReentryScenario(void) {
    Peer peer = {0};
    int32_t rc;
    PaintStats stats;
    g_reentry.outside = LibraryAnswers();
    if (!StartFullListener(&peer, STATUS_REPLY)) return;
    PaintWindowSetHook(ReenterFromPaint);
    MeasureBegin();
    rc = g_target->connect(peer.port);
    stats = MeasureEnd();
    PaintWindowSetHook(NULL);
    Report("connect", rc, &stats);
    printf(
        "  from %d paint handlers: %d calls not refused with %d, %d LastError not saying so, "
        "%d other answers changed\n",
        g_reentry.paints, g_reentry.not_refused, (int)g_target->refusal, g_reentry.not_said, g_reentry.other_answers);
    Check(rc == RC_OK, "the connect failed");
    Check(g_reentry.paints > 0, "no paint handler ran during the connect");
    Check(g_reentry.not_refused == 0 && g_reentry.not_said == 0 && g_reentry.other_answers == 0,
          "the library answered the paint handler wrongly");
    CheckStatusAfter();
}

static int g_destroyed;

static void DestroyFromPaint(void) {
    if (g_destroyed) return;
    halvik_Session_Destroy(g_session);
    g_destroyed = 1;
}

static void DestroyScenario(void) {
    Peer peer = {0};
    int32_t rc;
    PaintStats stats;
    if (!StartFullListener(&peer, NULL)) return;
    PaintWindowSetHook(DestroyFromPaint);
    MeasureBegin();
    rc = g_target->connect(peer.port);
    stats = MeasureEnd();
    PaintWindowSetHook(NULL);
    Report("connect", rc, &stats);
    Check(g_destroyed, "no paint handler ran during the connect");
    Check(rc == RC_OK, "the connect did not go on to its own result");
    /* The connect made its connection; the deferred Destroy then closed it. */
    Check(WaitForSingleObject(peer.closed, Guard(10000)) == WAIT_OBJECT_0,
          "the connection stayed open after the session was destroyed");
}

static void ControlScenario(void) {
    Peer peer = {0};
    int32_t rc, script = -5, doing = -5;
    PaintStats stats;
    if (!Setup(PeerListen(&peer, 1, 0), "the server")) return;
    peer.reply = STATUS_REPLY;
    peer.reply_after_ms = REPLY_AFTER_MS;
    if (!Setup(PeerStart(&peer), "the server's thread")) return;
    if (!Setup(g_target->connect(peer.port) == RC_OK, "the connection")) return;
    MeasureBegin();
    rc = g_target->get_status(&script, &doing);
    stats = MeasureEnd();
    Report("GET STATUS", rc, &stats);
    Check(rc == RC_OK && script == RS_RUN && doing == RS_IDLE, "GET STATUS failed");
    Check(stats.seconds >= SHORTEST_BLOCK_S, "the reply came before the server sent it (%.3f s)", stats.seconds);
    Check(stats.paints == 0, "the reply wait dispatched %d paints", stats.paints);
    Check(stats.invalidations > 0 && PaintPending(), "the window had nothing to paint during the wait");
}

typedef struct Scenario {
    const char* name;
    void (*run)(void);
    const Target* target;
} Scenario;

static const Scenario kScenarios[] = {
    {"connect", ConnectScenario, &kExports},
    {"connect-session", ConnectScenario, &kSession},
    {"send", SendScenario, &kExports},
    {"send-session", SendScenario, &kSession},
    {"reentry", ReentryScenario, &kExports},
    {"reentry-session", ReentryScenario, &kSession},
    {"destroy-session", DestroyScenario, &kSession},
    {"control", ControlScenario, &kExports},
    {"control-session", ControlScenario, &kSession},
};

static const Scenario* Find(const char* name) {
    size_t i;
    for (i = 0; i < sizeof kScenarios / sizeof kScenarios[0]; ++i) {
        if (strcmp(kScenarios[i].name, name) == 0) return &kScenarios[i];
    }
    return NULL;
}

int main(int argc, char** argv) {
    const Scenario* scenario = argc == 2 ? Find(argv[1]) : NULL;
    setvbuf(stdout, NULL, _IONBF, 0);
    if (scenario == NULL) {
        printf("usage: halvik_paint_host connect|send|reentry|control[-session]|destroy-session\n");
        return 2;
    }
    g_factor = TimeFactor();
    g_target = scenario->target;
    printf("%s on the %s (%d-bit, time factor %.2f: a paint gap of up to %.3f s allowed)\n", scenario->name,
           g_target->name, (int)(8 * sizeof(void*)), g_factor, LONGEST_GAP_S * g_factor);
    if (!PeerStartup() || !PaintWindowOpen()) {
        printf("cannot open the window\n");
        return 1;
    }
    if (g_target == &kSession) {
        if (halvik_Session_Create(&g_session) != RC_OK) return 1;
        halvik_Session_SetTimeoutMs(g_session, 60000);
    } else {
        halvik_Set_Timeout(60);
    }
    scenario->run();
    printf("%s: %s\n", scenario->name, g_failures == 0 ? "passed" : "FAILED");
    return g_failures == 0 ? 0 : 1;
}
