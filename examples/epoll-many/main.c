/*
 * epoll-many (Linux): one thread drives many halvik sessions with epoll and
 * a heap of deadlines, so that the work per event does not grow with the
 * number of sessions. Each session connects to its server, then runs
 * ROUNDS rounds of GET STATUS and one whole waveform (device T, waveform 1,
 * at full width); every value is checked against durvex-sim's built-in
 * data set. A server that does not answer times out on its own session
 * while the others go on.
 *
 *   epoll-many [-r ROUNDS] [-t TIMEOUT_MS] SERVER...
 *   epoll-many --version
 *
 * SERVER is HOST:PORT for one session, or HOST:PORTxCOUNT for COUNT
 * sessions on the same server ([::1]:6340x8 for IPv6). Give numeric
 * addresses: a host name is looked up inside the first Connect call, which
 * blocks meanwhile. ROUNDS is 3 and TIMEOUT_MS 5000 unless given.
 *
 * Each session's socket stays registered with the epoll instance, with the
 * events its session wants, and each session waiting with a time limit has
 * a place in the heap, ordered by deadline. epoll_wait sleeps until the
 * earliest deadline at most; a ready socket, or a deadline that has come,
 * makes that one session's call again and moves it in the heap. So an
 * event costs a few system calls and O(log n) steps, never a pass over the
 * sessions.
 *
 * Once every session has ended it prints one line per session, then a
 * summary. Exit code: 0 every session finished its rounds with the expected
 * values; 1 a value was wrong, a call failed or the wait failed; 3 some
 * sessions timed out and none failed otherwise; 2 bad arguments; 4 the
 * process cannot have a descriptor for every session (its hard limit is
 * too low).
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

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

#define MOST_SESSIONS 60000L
/* Descriptors beyond one socket a session: standard streams, the epoll
 * instance, whatever the C library holds. */
#define SPARE_DESCRIPTORS 32
/* Events taken from one epoll_wait. */
#define EVENT_BATCH 256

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
    /* Where it waits: its socket as last registered (-1: none), and its
     * deadline with its place in the heap (-1: not in it). */
    int socket;
    double deadline;
    int slot;
    char why[2 * TEXT_SIZE];
};

struct run {
    struct peer* peers;
    int count;
    int active; /* sessions not yet ended */
    int rounds;
    long calls_finished;
    double start;
    int epoll;
    /* A binary min-heap of the waiting sessions, by deadline. */
    struct peer** heap;
    int waiting;
};

static double seconds_now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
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

/* ---- the deadline heap --------------------------------------------------- */

static void heap_place(struct run* run, struct peer* p, int slot) {
    run->heap[slot] = p;
    p->slot = slot;
}

static void heap_up(struct run* run, int slot) {
    struct peer* p = run->heap[slot];
    while (slot > 0 && run->heap[(slot - 1) / 2]->deadline > p->deadline) {
        heap_place(run, run->heap[(slot - 1) / 2], slot);
        slot = (slot - 1) / 2;
    }
    heap_place(run, p, slot);
}

static void heap_down(struct run* run, int slot) {
    struct peer* p = run->heap[slot];
    for (;;) {
        int child = 2 * slot + 1;
        if (child >= run->waiting) break;
        if (child + 1 < run->waiting && run->heap[child + 1]->deadline < run->heap[child]->deadline) ++child;
        if (run->heap[child]->deadline >= p->deadline) break;
        heap_place(run, run->heap[child], slot);
        slot = child;
    }
    heap_place(run, p, slot);
}

static void heap_remove(struct run* run, struct peer* p) {
    if (p->slot < 0) return;
    const int slot = p->slot;
    struct peer* last = run->heap[--run->waiting];
    p->slot = -1;
    if (last == p) return;
    heap_place(run, last, slot);
    heap_up(run, slot);
    heap_down(run, last->slot);
}

/* Puts p in the heap with a new deadline, or moves it there. */
static void heap_set(struct run* run, struct peer* p, double deadline) {
    p->deadline = deadline;
    if (p->slot < 0) {
        heap_place(run, p, run->waiting++);
        heap_up(run, p->slot);
    } else {
        heap_up(run, p->slot);
        heap_down(run, p->slot);
    }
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

static int running(const struct peer* p) { return p->stage <= WAVEFORM; }

/* Takes the session out of the wait (its socket out of the epoll set),
 * then disconnects it. */
static void end_session(struct peer* p, enum stage how, struct run* run) {
    p->ended_at = seconds_now() - run->start;
    if (how == TIMED_OUT) p->others_meanwhile = run->calls_finished - p->call_began_at;
    p->stage = how;
    --run->active;
    heap_remove(run, p);
    if (p->socket >= 0) epoll_ctl(run->epoll, EPOLL_CTL_DEL, p->socket, NULL);
    p->socket = -1;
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

/* Registers what the call in progress waits for: its socket with the
 * events it wants, its deadline in the heap. The socket is read again
 * each time (a connect makes a new one for each address it tries), and
 * registered afresh: a socket the library closed has left the epoll set,
 * and a new one may have the number of the old. */
static void watch(struct peer* p, struct run* run) {
    int32_t events = 0, left = -1;
    halvik_Session_Wants(p->session, &events, &left);
    const int fd = (int)halvik_Session_Socket(p->session);
    if (fd >= 0) {
        struct epoll_event wanted;
        memset(&wanted, 0, sizeof wanted);
        wanted.events =
            (uint32_t)((events & HALVIK_WANT_READ ? EPOLLIN : 0) | (events & HALVIK_WANT_WRITE ? EPOLLOUT : 0));
        wanted.data.ptr = p;
        if (epoll_ctl(run->epoll, EPOLL_CTL_MOD, fd, &wanted) != 0 &&
            (errno != ENOENT || epoll_ctl(run->epoll, EPOLL_CTL_ADD, fd, &wanted) != 0)) {
            snprintf(p->why, sizeof p->why, "round %d, %s: epoll_ctl: %s", p->rounds_done + 1, stage_names[p->stage],
                     strerror(errno));
            end_session(p, FAILED, run);
            return;
        }
    }
    p->socket = fd;
    if (left < 0) {
        heap_remove(run, p);
    } else {
        heap_set(run, p, seconds_now() + left / 1000.0);
    }
}

/* Makes the peer's calls until one is in progress or the session ends. */
static void advance(struct peer* p, struct run* run) {
    for (;;) {
        const int32_t rc = make_call(p);
        if (rc == HALVIK_RC_IN_PROGRESS) {
            watch(p, run);
            return;
        }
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

/* ---- the wait ------------------------------------------------------------ */

/* Milliseconds until the earliest deadline, rounded up so that the wait
 * does not end just before it; -1 (no limit) when none is waiting. */
static int wait_ms(const struct run* run) {
    if (run->waiting == 0) return -1;
    const double left = (run->heap[0]->deadline - seconds_now()) * 1000.0;
    if (left <= 0) return 0;
    if (left >= 2147483646.0) return 2147483647;
    return (int)left + ((double)(int)left < left);
}

/* Stops every session still running after the wait itself failed. */
static void abandon(struct run* run, int error) {
    for (int i = 0; i < run->count; ++i) {
        struct peer* p = &run->peers[i];
        if (!running(p)) continue;
        snprintf(p->why, sizeof p->why, "round %d, %s: not finished, epoll_wait failed: %s", p->rounds_done + 1,
                 stage_names[p->stage], strerror(error));
        end_session(p, FAILED, run);
    }
}

/* Connects every session, then serves each as its socket becomes ready or
 * its deadline comes, until all have ended. */
static void drive(struct run* run) {
    struct epoll_event events[EVENT_BATCH];
    run->start = seconds_now();
    for (int i = 0; i < run->count; ++i) advance(&run->peers[i], run);
    while (run->active > 0) {
        const int ready = epoll_wait(run->epoll, events, EVENT_BATCH, wait_ms(run));
        if (ready < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            fprintf(stderr, "epoll-many: epoll_wait: %s\n", strerror(error));
            abandon(run, error);
            return;
        }
        /* An event of a session that ended earlier in this batch is stale. */
        for (int i = 0; i < ready; ++i) {
            struct peer* p = events[i].data.ptr;
            if (running(p)) advance(p, run);
        }
        /* Made again after its deadline, a call takes a reply that came in
         * time, or ends with the time-out. */
        const double now = seconds_now();
        while (run->waiting > 0 && run->heap[0]->deadline <= now) advance(run->heap[0], run);
    }
}

/* ---- arguments, start and report ----------------------------------------- */

static int usage(void) {
    fprintf(stderr, "usage: epoll-many [-r ROUNDS] [-t TIMEOUT_MS] HOST:PORT[xCOUNT]...\n");
    return 2;
}

/* The release of the headers this was built with and the interface
 * version the library reports. */
static int print_version(void) {
    int32_t major = 0, minor = 0;
    halvik_Get_Version(&major, &minor);
    printf("epoll-many: halvik release %d.%d (halvik_session.h), interface %d.%d (halvik_Get_Version)\n",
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
            fprintf(stderr, "epoll-many: '%s' is no HOST:PORT or HOST:PORTxCOUNT\n", arguments[i]);
            return 0;
        }
        if (s->count > MOST_SESSIONS - total) {
            fprintf(stderr, "epoll-many: at most %ld sessions\n", (long)MOST_SESSIONS);
            return 0;
        }
        total += s->count;
    }
    return total;
}

/* Raises the soft limit on descriptors as far as `sessions` need, up to
 * the hard limit; false when that is too low. */
static int enough_descriptors(long sessions) {
    struct rlimit limit;
    const rlim_t needed = (rlim_t)(sessions + SPARE_DESCRIPTORS);
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        fprintf(stderr, "epoll-many: getrlimit: %s\n", strerror(errno));
        return 0;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
            fprintf(stderr, "epoll-many: %ld sessions need %lu descriptors, and the hard limit is %lu\n", sessions,
                    (unsigned long)needed, (unsigned long)limit.rlim_max);
            return 0;
        }
        limit.rlim_cur = needed;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            fprintf(stderr, "epoll-many: setrlimit to %lu descriptors: %s\n", (unsigned long)needed, strerror(errno));
            return 0;
        }
    }
    return 1;
}

/* Makes the server's sessions, non-blocking, behind those made so far. */
static int add_sessions(struct run* run, const struct server* server, int32_t timeout_ms) {
    for (long k = 0; k < server->count; ++k) {
        struct peer* p = &run->peers[run->count];
        memset(p, 0, sizeof *p);
        p->host = server->host;
        p->port = server->port;
        p->socket = -1;
        p->slot = -1;
        p->samples = malloc(SAMPLE_ROOM * sizeof *p->samples);
        if (p->samples == NULL || halvik_Session_Create(&p->session) != RC_OK) {
            free(p->samples);
            fprintf(stderr, "epoll-many: out of memory for session %d\n", run->count + 1);
            return 0;
        }
        ++run->count;
        ++run->active;
        if (halvik_Session_SetNonBlocking(p->session, 1) != RC_OK ||
            halvik_Session_SetTimeoutMs(p->session, timeout_ms) != RC_OK) {
            return 0;
        }
    }
    return 1;
}

static int make_sessions(struct run* run, int count, const struct server* servers, long total, int32_t timeout_ms) {
    run->peers = malloc((size_t)total * sizeof *run->peers);
    run->heap = malloc((size_t)total * sizeof *run->heap);
    if (run->peers == NULL || run->heap == NULL) return 0;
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
    free(run->heap);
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
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return print_version();
    struct run run;
    memset(&run, 0, sizeof run);
    run.rounds = 3;
    run.epoll = -1;
    int32_t timeout_ms = HALVIK_SESSION_DEFAULT_TIMEOUT_MS;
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
    if (!enough_descriptors(total)) {
        free(servers);
        return 4;
    }
    int status = 1;
    run.epoll = epoll_create1(EPOLL_CLOEXEC);
    if (run.epoll < 0) {
        fprintf(stderr, "epoll-many: epoll_create1: %s\n", strerror(errno));
    } else if (make_sessions(&run, server_count, servers, total, timeout_ms)) {
        drive(&run);
        status = report(&run);
    } else {
        fprintf(stderr, "epoll-many: cannot make %ld sessions\n", total);
    }
    free_sessions(&run);
    if (run.epoll >= 0) close(run.epoll);
    free(servers);
    return status;
}
