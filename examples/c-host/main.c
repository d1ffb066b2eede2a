/*
 * c-host: a small halvik host in C. Connects to a DURVEX server, shows its
 * status and devices, steps through one device's events and fetches the
 * first waveform an event refers to.
 *
 *   c-host HOST PORT [DEVICE]
 *   c-host --version
 *
 * DEVICE is a device's identifier letter; the first listed device when
 * left out.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <halvik_session.h> /* halvik.h, and the release the headers belong to */

/* A server that never reports the end of its event list still ends the
 * walk. */
#define MOST_EVENTS 1000
/* Blocks to fetch at most: bounds the sample array. */
#define MOST_BLOCKS 64

enum { TEXT_SIZE = 256 };

/* The bounded copy adds a NUL only when the text is shorter than the count:
 * the callers pass one byte less than the buffer, and this terminates at
 * the copied length, or at the last byte when the text was cut (-1). */
static void terminate(char* text, int32_t length) { text[length >= 0 ? length : TEXT_SIZE - 1] = '\0'; }

static int fail(const char* what, int32_t rc) {
    char message[TEXT_SIZE];
    char server[TEXT_SIZE];
    int32_t length = 0;
    halvik_Get_FuncErrorMsg(rc, message, TEXT_SIZE, NULL);
    fprintf(stderr, "c-host: %s: %s (%d)\n", what, message, (int)rc);
    if (rc == RC_SERVER_ERROR) {
        halvik_Get_ERROR_Msg(server, TEXT_SIZE - 1, &length);
        terminate(server, length);
        fprintf(stderr, "c-host: the server says: %s\n", server);
    }
    halvik_Disconnect();
    return 1;
}

static const char* state_name(int32_t state) {
    static const char* const names[] = {"STOP", "RUN", "PAUSE", "IDLE", "ERROR"};
    return state >= RS_STOP && state <= RS_ERROR ? names[state] : "unknown";
}

/* Lists the devices; *first gets the first one's identifier. */
static int32_t list_devices(int32_t* first) {
    int32_t count = 0;
    int32_t rc = halvik_GET_DEVICES(&count);
    if (rc != RC_OK) return rc;
    printf("devices: %d\n", (int)count);
    for (int32_t i = 1; i <= count; ++i) {
        char entry[TEXT_SIZE];
        int32_t id = 0;
        int32_t length = 0;
        rc = halvik_Get_DeviceInfo(i, &id, entry, TEXT_SIZE - 1, &length);
        if (rc != RC_OK) return rc;
        terminate(entry, length);
        printf("  %d: %c  %s\n", (int)i, (char)id, entry);
        if (i == 1) *first = id;
    }
    return RC_OK;
}

static int32_t print_fields(void) {
    int32_t count = 0;
    int32_t rc = halvik_Get_EventNumFields(&count);
    for (int32_t i = 1; rc == RC_OK && i <= count; ++i) {
        /* The terminated copy always adds the NUL: room for one more. */
        char name[TEXT_SIZE];
        char value[TEXT_SIZE];
        char key[TEXT_SIZE + 1];
        int32_t copied = 0;
        rc = halvik_Get_EventFieldName(i, name, TEXT_SIZE - 1, &copied);
        if (rc != RC_OK) break;
        /* The value lookup matches any field that begins with the key:
         * "name=" picks this field, not a longer name beginning alike. */
        snprintf(key, sizeof key, "%s=", name);
        rc = halvik_Get_EventFieldValue(key, value, TEXT_SIZE - 1, &copied);
        if (rc == RC_NOT_FOUND) { /* a field without '=' has no value */
            value[0] = '\0';
            rc = RC_OK;
        }
        if (rc != RC_OK) break;
        printf("    %s = %s\n", name, value);
    }
    return rc;
}

/* The details of the event just fetched; *wave gets its waveform number
 * when it refers to one and none was found before. */
static int32_t print_event(int32_t number, int32_t type, const char* text, int32_t* wave) {
    int32_t t[6];
    double fraction = 0.0;
    int32_t waveform = 0;
    int32_t position = 0;
    printf("  event %d  type %d %s", (int)number, (int)type, text);
    int32_t rc = halvik_Get_EventTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &fraction);
    if (rc == RC_OK) {
        printf("  time %04d-%02d-%02d %02d:%02d:%02d +%g", (int)t[0], (int)t[1], (int)t[2], (int)t[3], (int)t[4],
               (int)t[5], fraction);
    } else if (rc != RC_NOT_FOUND) {
        return rc;
    }
    rc = halvik_Get_EventWaveInfo(&waveform, &position);
    if (rc == RC_OK) {
        printf("  waveform %d at sample %d", (int)waveform, (int)position);
        if (*wave < 0) *wave = waveform;
    } else if (rc != RC_NOT_FOUND) {
        return rc;
    }
    printf("\n");
    return print_fields();
}

/* Steps from the first event to the last. The server answers with a
 * warning where the list ends. */
static int32_t walk_events(int32_t device, int32_t* wave) {
    printf("events of device %c:\n", (char)device);
    for (int n = 0; n < MOST_EVENTS; ++n) {
        int32_t number = -1;
        int32_t type = -1;
        char text[TEXT_SIZE];
        int32_t length = 0;
        int32_t rc =
            halvik_DEV_GET_EVENT(device, n == 0 ? ES_FIRST : ES_NEXT, &number, &type, text, TEXT_SIZE - 1, &length);
        if (rc == RC_SERVER_WARNING) {
            halvik_Get_WARNING_Msg(text, TEXT_SIZE - 1, &length);
            terminate(text, length);
            printf("  end of events: %s\n", text);
            return RC_OK;
        }
        if (rc != RC_OK) return rc;
        terminate(text, length);
        rc = print_event(number, type, text, wave);
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

static int32_t fetch_waveform(int32_t device, int32_t waveform) {
    double info1 = 0.0, info3 = 0.0, info4 = 0.0;
    int32_t info2 = 0, info5 = 0, info6 = 0, blocks = 0;
    int32_t rc = halvik_DEV_GET_WAVEINFO(device, waveform, &info1, &info2, &info3, &info4, &info5, &info6, &blocks);
    if (rc != RC_OK) return rc;
    /* No block holds more samples than its reply has bytes. */
    const int32_t capacity = (blocks < 0 ? 0 : blocks > MOST_BLOCKS ? MOST_BLOCKS : blocks) * HALVIK_RESPONSE_LIMIT;
    int16_t* samples = malloc(capacity > 0 ? (size_t)capacity * sizeof *samples : 1);
    if (samples == NULL) return RC_OUT_OF_MEMORY;
    int32_t count = 0;
    rc = halvik_Get_WaveformData(device, waveform, samples, capacity, &count);
    if (rc == RC_OK) {
        long sum = 0;
        int lowest = 0, highest = 0;
        for (int32_t i = 0; i < count; ++i) {
            sum += samples[i];
            if (i == 0 || samples[i] < lowest) lowest = samples[i];
            if (i == 0 || samples[i] > highest) highest = samples[i];
        }
        printf("waveform %d of device %c: %d blocks, %d samples, min %d, max %d, sum %ld\n", (int)waveform,
               (char)device, (int)blocks, (int)count, lowest, highest, sum);
    }
    free(samples);
    return rc;
}

/* Two numbers: the release of the library these headers belong to, and
 * the version of its 32 exports' interface, which the library reports. */
static void print_versions(void) {
    int32_t major = 0;
    int32_t minor = 0;
    halvik_Get_Version(&major, &minor);
    printf("halvik release %d.%d (halvik_session.h), interface %d.%d (halvik_Get_Version)\n",
           HALVIK_SESSION_VERSION_MAJOR, HALVIK_SESSION_VERSION_MINOR, (int)major, (int)minor);
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("c-host: ");
        print_versions();
        return 0;
    }
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: c-host HOST PORT [DEVICE]\n       c-host --version\n");
        return 2;
    }
    print_versions();

    const int32_t port = (int32_t)strtol(argv[2], NULL, 10);
    int32_t rc = halvik_Connect(argv[1], port);
    if (rc != RC_OK) return fail("connect", rc);
    printf("connected to %s port %d\n", argv[1], (int)port);

    int32_t script = -1;
    int32_t doing = -1;
    rc = halvik_GET_STATUS(&script, &doing);
    if (rc != RC_OK) return fail("status", rc);
    printf("status: script %s, DO %s\n", state_name(script), state_name(doing));

    int32_t device = 0;
    rc = list_devices(&device);
    if (rc != RC_OK) return fail("devices", rc);
    if (argc == 4) device = (unsigned char)argv[3][0];
    if (device == 0) {
        printf("no device to look at\n");
        halvik_Disconnect();
        return 0;
    }

    int32_t wave = -1;
    rc = walk_events(device, &wave);
    if (rc != RC_OK) return fail("events", rc);
    if (wave < 0) {
        printf("no event refers to a waveform\n");
    } else {
        rc = fetch_waveform(device, wave);
        if (rc != RC_OK) return fail("waveform", rc);
    }
    halvik_Disconnect();
    return 0;
}
