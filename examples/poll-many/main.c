/*
 * poll-many: one thread drives many halvik sessions at once. Each session
 * connects to its server, then runs ROUNDS rounds of GET STATUS and one
 * whole waveform (device T, waveform 1, at full width); every value is
 * checked against durvex-sim's built-in data set. A server that does not
 * answer times out on its own session while the others go on.
 *
 *   poll-many [-r ROUNDS] [-t TIMEOUT_MS] SERVER...
 *   poll-many --version
 *
 * SERVER is HOST:PORT for one session, or HOST:PORTxCOUNT for COUNT
 * sessions on the same server ([::1]:6340x8 for IPv6). Give numeric
 * addresses: a host name is looked up inside the first Connect call, which
 * blocks meanwhile. ROUNDS is 3 and TIMEOUT_MS 5000 unless given.
 *
 * Once every session has ended it prints one line per session, then a
 * summary. Exit code: 0 every session finished its rounds with the expected
 * values; 1 a value was wrong or a call failed; 3 some sessions timed out
 * and none failed otherwise; 2 bad arguments.
 *
 * The sessions wait with poll() on POSIX and with select() on Windows,
 * where a set holds at most FD_SETSIZE (64) sockets. A wait that fails
 * (other than for a signal: poll() refuses more descriptors than the
 * process may open) ends every session still running as failed.
 */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L
#endif

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
// winsock2.h before windows.h, which would bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>
#else
#include <poll.h>
#include <time.h>
#endif

#include <halvik_session.h>

/* What every session fetches, and what durvex-sim's built-in data set
 * holds there: 3000 samples of a 24-bit temperature trace. */
#define WAVE_DEVICE 'T'
#define WAVE_NUMBER 1
#define WAVE_SAMPLES 3000
#define WAVE_LOWEST 329639
#define WAVE_HIGHEST 526107
/* FNV-1a over every sample's four bytes, lowest byte first. */
#define WAVE_FINGERPRINT 0x26e5d28dUL

/* Room for more samples than expected, so that a longer waveform shows. */
#define SAMPLE_ROOM 4096

#ifdef _WIN32
#define MOST_SESSIONS FD_SETSIZE
#else
#define MOST_SESSIONS 60000L
#endif

enum { TEXT_SIZE = 256 };

enum stage { CONNECTING, STATUS, WAVEFORM, FINISHED, TIMED_OUT, FAILED };

static const char* const stage_names[] = {"connect", "GET STATUS", "waveform"};

struct peer {
    halvik_session* session;
    const char* host;
    int32_t port;
    enum stage stage;
    int rounds_done;
    /* The current call's arguments: a call made again must get the same. */
    int32_t script;
    int32_t doing;
    int32_t sample_count;
    int32_t* samples;
    /* Calls finished on every session when this session's call began. */
    long call_began_at;
    long others_meanwhile;
    double ended_at; /* seconds after the start */
    int ready;
    char why[2 * TEXT_SIZE];
};

struct run {
    struct peer* peers;
    int count;
    int rounds;
    long calls_finished;
    double start;
#ifndef _WIN32
    struct pollfd* polled; /* one for each peer */
#endif
};

static double seconds_now(void) {
#ifdef _WIN32
    return (double)GetTickCount64() / 1000.0;
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
#endif
}

static const char* state_name(int32_t state) {
    static const char* const names[] = {"STOP", "RUN", "PAUSE", "IDLE", "ERROR"};
    return state >= RS_STOP && state <= RS_ERROR ? names[state] : "unknown";
}

/* ---- the checks ---------------------------------------------------------- */

static unsigned long fingerprint(const int32_t* samples, int32_t count) {
    unsigned long hash = 2166136261UL;
    for (int32_t i = 0; i < count; ++i) {
        const unsigned long value = (unsigned long)(uint32_t)samples[i];
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (value >> (8 * byte)) & 0xffUL;
            hash = (hash * 16777619UL) & 0xffffffffUL;
        }
    }
    return hash;
}

/* Checks what the call just finished gave; writes why into p->why when a
 * value is not what the server holds. */
static int values_as_expected(struct peer* p) {
    if (p->stage == STATUS && (p->script != RS_STOP || p->doing != RS_IDLE)) {
        snprintf(p->why, sizeof p->why, "status SCRIPT=%s DO=%s, expected STOP and IDLE", state_name(p->script),
                 state_name(p->doing));
        return 0;
    }
    if (p->stage != WAVEFORM) return 1;
    if (p->sample_count != WAVE_SAMPLES) {
        snprintf(p->why, sizeof p->why, "%d samples, expected %d", (int)p->sample_count, WAVE_SAMPLES);
        return 0;
    }
    for (int32_t i = 0; i < p->sample_count; ++i) {
        if (p->samples[i] < WAVE_LOWEST || p->samples[i] > WAVE_HIGHEST) {
            snprintf(p->why, sizeof p->why, "sample %d is %ld, outside %d..%d", (int)i, (long)p->samples[i],
                     WAVE_LOWEST, WAVE_HIGHEST);
            return 0;
        }
    }
    const unsigned long got = fingerprint(p->samples, p->sample_count);
    if (got != WAVE_FINGERPRINT) {
        snprintf(p->why, sizeof p->why, "samples with fingerprint %08lx, expected %08lx", got, WAVE_FINGERPRINT);
        return 0;
    }
    return 1;
}

/* ---- one session's calls ------------------------------------------------- */

/* Makes the call of the peer's stage, the first time or again. */
static int32_t make_call(struct peer* p) {
    switch (p->stage) {
        case CONNECTING:
            return halvik_Session_Connect(p->session, p->host, p->port);
        case STATUS:
            return halvik_Session_GET_STATUS(p->session, &p->script, &p->doing);
        case WAVEFORM:
            return halvik_Session_Get_WaveformData32(p->session, WAVE_DEVICE, WAVE_NUMBER, p->samples, SAMPLE_ROOM,
                                                     &p->sample_count);
        default:
            return RC_OK;
    }
}

static void end_session(struct peer* p, enum stage how, struct run* run) {
    p->ended_at = seconds_now() - run->start;
    if (how == TIMED_OUT) p->others_meanwhile = run->calls_finished - p->call_began_at;
    p->stage = how;
    halvik_Session_Disconnect(p->session);
}

static void record_failure(struct peer* p, int32_t rc, struct run* run) {
    char text[TEXT_SIZE];
    int32_t os_error = 0;
    int32_t length = 0;
    const char* call = stage_names[p->stage];
    halvik_Session_LastError(p->session, &os_error, text, TEXT_SIZE - 1, &length);
    text[length >= 0 ? length : TEXT_SIZE - 1] = '\0';
    snprintf(p->why, sizeof p->why, "round %d, %s: %s (code %d)", p->rounds_done + 1, call, text, (int)rc);
    end_session(p, rc == RC_TIMEOUT ? TIMED_OUT : FAILED, run);
}

/* Makes the peer's calls until one is in progress or the session ends. */
static void advance(struct peer* p, struct run* run) {
    for (;;) {
        const int32_t rc = make_call(p);
        if (rc == HALVIK_RC_IN_PROGRESS) return;
        ++run->calls_finished;
        if (rc != RC_OK) {
            record_failure(p, rc, run);
            return;
        }
        if (!values_as_expected(p)) {
            end_session(p, FAILED, run);
            return;
        }
        if (p->stage == WAVEFORM && ++p->rounds_done == run->rounds) {
            end_session(p, FINISHED, run);
            return;
        }
        p->stage = p->stage == STATUS ? WAVEFORM : STATUS;
        p->call_began_at = run->calls_finished;
    }
}

static int running(const struct peer* p) { return p->stage <= WAVEFORM; }

/* ---- the wait over every session ----------------------------------------- */

/* Waits until a socket is ready for what its session wants, or until the
 * earliest of their time-outs; marks the ready sessions. Returns 0, or
 * the error of a wait that failed for another reason than a signal: no
 * later wait would do better (too many descriptors, no memory), and going
 * on would only spin. */
#ifdef _WIN32
static int wait_for_sessions(struct run* run) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    int32_t soonest = -1;
    for (int i = 0; i < run->count; ++i) {
        struct peer* p = &run->peers[i];
        int32_t events = 0, left = -1;
        p->ready = 0;
        if (!running(p)) continue;
        halvik_Session_Wants(p->session, &events, &left);
        const SOCKET s = (SOCKET)halvik_Session_Socket(p->session);
        if (s != INVALID_SOCKET) {
            if (events & HALVIK_WANT_READ) FD_SET(s, &readable);
            /* A refused connect shows in the except set only. */
            if (events & HALVIK_WANT_WRITE) {
                FD_SET(s, &writable);
                FD_SET(s, &failed);
            }
        }
        if (left >= 0 && (soonest < 0 || left < soonest)) soonest = left;
    }
    struct timeval limit = {soonest / 1000, (soonest % 1000) * 1000};
    /* select() refuses empty sets: no socket to wait on, only a time. */
    if (readable.fd_count + writable.fd_count == 0) {
        Sleep(soonest < 0 ? 0 : (DWORD)soonest);
        return 0;
    }
    const int ready = select(0, &readable, &writable, &failed, soonest < 0 ? NULL : &limit);
    if (ready == SOCKET_ERROR) return WSAGetLastError();
    if (ready == 0) return 0;
    for (int i = 0; i < run->count; ++i) {
        struct peer* p = &run->peers[i];
        if (!running(p)) continue;
        const SOCKET s = (SOCKET)halvik_Session_Socket(p->session);
        p->ready = FD_ISSET(s, &readable) || FD_ISSET(s, &writable) || FD_ISSET(s, &failed);
    }
    return 0;
}
#else
static int wait_for_sessions(struct run* run) {
    struct pollfd* polled = run->polled;
    int32_t soonest = -1;
    for (int i = 0; i < run->count; ++i) {
        struct peer* p = &run->peers[i];
        int32_t events = 0, left = -1;
        polled[i].fd = -1; /* poll() passes over negative descriptors */
        polled[i].events = 0;
        polled[i].revents = 0;
        p->ready = 0;
        if (!running(p)) continue;
        halvik_Session_Wants(p->session, &events, &left);
        /* Read again each time: a connect makes a new socket for each
         * address it tries. */
        polled[i].fd = (int)halvik_Session_Socket(p->session);
        polled[i].events =
            (short)((events & HALVIK_WANT_READ ? POLLIN : 0) | (events & HALVIK_WANT_WRITE ? POLLOUT : 0));
        if (left >= 0 && (soonest < 0 || left < soonest)) soonest = left;
    }
    const int ready = poll(polled, (nfds_t)run->count, soonest);
    /* EINTR: a signal came; the next pass waits again. */
    if (ready < 0) return errno == EINTR ? 0 : errno;
    for (int i = 0; i < run->count; ++i) run->peers[i].ready = ready > 0 && polled[i].revents != 0;
    return 0;
}
#endif

/* Ends every session still running as failed, with the wait's error. */
static void fail_running(struct run* run, int error) {
    char text[TEXT_SIZE];
#ifdef _WIN32
    snprintf(text, sizeof text, "Winsock error %d", error);
#else
    snprintf(text, sizeof text, "%s", strerror(error));
#endif
    for (int i = 0; i < run->count; ++i) {
        struct peer* p = &run->peers[i];
        if (!running(p)) continue;
        snprintf(p->why, sizeof p->why, "round %d, %s: the wait for the sessions failed: %s", p->rounds_done + 1,
                 stage_names[p->stage], text);
        end_session(p, FAILED, run);
    }
    fprintf(stderr, "poll-many: the wait for the sessions failed (%s); stopped\n", text);
}

/* Makes the call again on every session whose socket is ready, and on
 * every session whose wait has run out: that call takes a reply that came
 * in time, or ends with the time-out. */
static void serve_sessions(struct run* run) {
    for (int i = 0; i < run->count; ++i) {
        struct peer* p = &run->peers[i];
        if (!running(p)) continue;
        int32_t events = 0, left = -1;
        if (!p->ready) halvik_Session_Wants(p->session, &events, &left);
        if (p->ready || left == 0) advance(p, run);
    }
}

/* ---- arguments, start and report ----------------------------------------- */

static int usage(void) {
    fprintf(stderr, "usage: poll-many [-r ROUNDS] [-t TIMEOUT_MS] HOST:PORT[xCOUNT]...\n       poll-many --version\n");
    return 2;
}

/* The release the headers belong to, and the interface the library reports. */
static int print_version(void) {
    int32_t major = 0;
    int32_t minor = 0;
    halvik_Get_Version(&major, &minor);
    printf("poll-many: halvik release %d.%d (halvik_session.h), interface %d.%d (halvik_Get_Version)\n",
           HALVIK_SESSION_VERSION_MAJOR, HALVIK_SESSION_VERSION_MINOR, (int)major, (int)minor);
    return 0;
}

/* Splits "HOST:PORT" or "HOST:PORTxCOUNT" in place once it has read well:
 * the host keeps its text, the brackets of an IPv6 address taken off. */
static int parse_server(char* text, const char** host, int32_t* port, long* count) {
    char* colon = strrchr(text, ':');
    if (colon == NULL || colon == text) return 0;
    char* end = NULL;
    const long number = strtol(colon + 1, &end, 10);
    *count = 1;
    if (*end == 'x') *count = strtol(end + 1, &end, 10);
    if (*end != '\0' || !(colon[1] >= '0' && colon[1] <= '9') || number < 1 || number > 65535 || *count < 1) {
        return 0;
    }
    *colon = '\0';
    *port = (int32_t)number;
    if (text[0] == '[' && colon[-1] == ']') {
        colon[-1] = '\0';
        ++text;
    }
    *host = text;
    return 1;
}

/* Reads the options into run and *timeout_ms; the index of the first
 * server argument, or 0 when the arguments are wrong. */
static int parse_options(int argc, char** argv, struct run* run, int32_t* timeout_ms) {
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; first += 2) {
        if (first + 1 == argc) return 0;
        char* end = NULL;
        const long value = strtol(argv[first + 1], &end, 10);
        if (*end != '\0' || value < 1 || value > 1000000L) return 0;
        if (strcmp(argv[first], "-r") == 0)
            run->rounds = (int)value;
        else if (strcmp(argv[first], "-t") == 0)
            *timeout_ms = (int32_t)value;
        else
            return 0;
    }
    return first < argc ? first : 0;
}

/* One server argument, read. */
struct server {
    const char* host;
    int32_t port;
    long count;
};

/* Reads every server argument; the number of sessions they ask for, or 0
 * when one is wrong. */
static long parse_servers(int count, char** arguments, struct server* servers) {
    long total = 0;
    for (int i = 0; i < count; ++i) {
        struct server* s = &servers[i];
        if (!parse_server(arguments[i], &s->host, &s->port, &s->count)) {
            fprintf(stderr, "poll-many: '%s' is no HOST:PORT or HOST:PORTxCOUNT\n", arguments[i]);
            return 0;
        }
        if (s->count > MOST_SESSIONS - total) {
            fprintf(stderr, "poll-many: at most %ld sessions\n", (long)MOST_SESSIONS);
            return 0;
        }
        total += s->count;
    }
    return total;
}

/* Makes the server's sessions, non-blocking, behind those made so far. */
static int add_sessions(struct run* run, const struct server* server, int32_t timeout_ms) {
    for (long k = 0; k < server->count; ++k) {
        struct peer* p = &run->peers[run->count];
        memset(p, 0, sizeof *p);
        p->host = server->host;
        p->port = server->port;
        p->samples = malloc(SAMPLE_ROOM * sizeof *p->samples);
        if (p->samples == NULL || halvik_Session_Create(&p->session) != RC_OK) {
            free(p->samples);
            fprintf(stderr, "poll-many: out of memory for session %d\n", run->count + 1);
            return 0;
        }
        ++run->count;
        if (halvik_Session_SetNonBlocking(p->session, 1) != RC_OK ||
            halvik_Session_SetTimeoutMs(p->session, timeout_ms) != RC_OK) {
            return 0;
        }
    }
    return 1;
}

static int make_sessions(struct run* run, int count, const struct server* servers, long total, int32_t timeout_ms) {
    run->peers = malloc((size_t)total * sizeof *run->peers);
    if (run->peers == NULL) return 0;
#ifndef _WIN32
    run->polled = malloc((size_t)total * sizeof *run->polled);
    if (run->polled == NULL) return 0;
#endif
    for (int i = 0; i < count; ++i) {
        if (!add_sessions(run, &servers[i], timeout_ms)) return 0;
    }
    return 1;
}

static void free_sessions(struct run* run) {
    for (int i = 0; i < run->count; ++i) {
        halvik_Session_Destroy(run->peers[i].session);
        free(run->peers[i].samples);
    }
    free(run->peers);
#ifndef _WIN32
    free(run->polled);
#endif
}

/* Connects every session, then serves them all until each has ended. */
static void drive(struct run* run) {
    run->start = seconds_now();
    for (int i = 0; i < run->count; ++i) advance(&run->peers[i], run);
    for (;;) {
        int active = 0;
        for (int i = 0; i < run->count; ++i) active += running(&run->peers[i]);
        if (active == 0) return;
        const int error = wait_for_sessions(run);
        if (error != 0) {
            fail_running(run, error);
            return;
        }
        serve_sessions(run);
    }
}

static void print_address(const struct peer* p) {
    const char* format = strchr(p->host, ':') != NULL ? "[%s]:%d" : "%s:%d";
    char text[TEXT_SIZE];
    snprintf(text, sizeof text, format, p->host, (int)p->port);
    printf("%-22s ", text);
}

static int report(const struct run* run) {
    int finished = 0, timed_out = 0, failed = 0;
    for (int i = 0; i < run->count; ++i) {
        const struct peer* p = &run->peers[i];
        printf("#%-4d ", i + 1);
        print_address(p);
        if (p->stage == FINISHED) {
            ++finished;
            printf("ok after %.2f s: %d round%s, status STOP/IDLE, waveform %c%d %d samples %d..%d as expected\n",
                   p->ended_at, run->rounds, run->rounds == 1 ? "" : "s", WAVE_DEVICE, WAVE_NUMBER, WAVE_SAMPLES,
                   WAVE_LOWEST, WAVE_HIGHEST);
        } else if (p->stage == TIMED_OUT) {
            ++timed_out;
            printf("timed out after %.2f s in %s; the other sessions finished %ld calls meanwhile\n", p->ended_at,
                   p->why, p->others_meanwhile);
        } else {
            ++failed;
            printf("FAILED after %.2f s: %s\n", p->ended_at, p->why);
        }
    }
    printf("%d sessions: %d ok, %d timed out, %d failed; %ld calls in %.2f s\n", run->count, finished, timed_out,
           failed, run->calls_finished, seconds_now() - run->start);
    return failed > 0 ? 1 : timed_out > 0 ? 3 : 0;
}

int main(int argc, char** argv) {
    struct run run;
    memset(&run, 0, sizeof run);
    run.rounds = 3;
    int32_t timeout_ms = HALVIK_SESSION_DEFAULT_TIMEOUT_MS;
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return print_version();
    const int first = parse_options(argc, argv, &run, &timeout_ms);
    if (first == 0) return usage();
    const int server_count = argc - first;
    struct server* servers = malloc((size_t)server_count * sizeof *servers);
    if (servers == NULL) return 1;
    const long total = parse_servers(server_count, argv + first, servers);
    if (total == 0) {
        free(servers);
        return 2;
    }
#ifdef _WIN32
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
        fprintf(stderr, "poll-many: no Windows sockets\n");
        free(servers);
        return 1;
    }
#endif
    int status = 1;
    if (make_sessions(&run, server_count, servers, total, timeout_ms)) {
        drive(&run);
        status = report(&run);
    } else {
        fprintf(stderr, "poll-many: cannot make %ld sessions\n", total);
    }
    free_sessions(&run);
    free(servers);
#ifdef _WIN32
    WSACleanup();
#endif
    return status;
}
