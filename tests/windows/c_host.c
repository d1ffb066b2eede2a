/* A minimal Windows host written in C: loads halvik.dll from beside
 * itself, resolves every export by ordinal and by name, and runs a short
 * session against the server at 127.0.0.1 on the port given as its only
 * argument. Prints one line per step; exits non-zero at the first step
 * that goes wrong. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "export_table.h"
#include "halvik.h"

typedef int32_t(HALVIK_CALL* ConnectFn)(const char*, int32_t);
typedef void(HALVIK_CALL* VoidFn)(void);
typedef int32_t(HALVIK_CALL* IntFn)(int32_t);
typedef int32_t(HALVIK_CALL* SendCmdFn)(const char*, int32_t);
typedef int32_t(HALVIK_CALL* WaitCmdRespFn)(int32_t*);
typedef int32_t(HALVIK_CALL* GetRespLenFn)(void);
typedef int32_t(HALVIK_CALL* GetResponseFn)(char*, int32_t, int32_t*);
typedef int32_t(HALVIK_CALL* GetStatusFn)(int32_t*, int32_t*);
typedef int32_t(HALVIK_CALL* ErrorMsgFn)(int32_t, char*, int32_t, int32_t*);
typedef void(HALVIK_CALL* VersionFn)(int32_t*, int32_t*);

/* Resolved by ordinal; index = ordinal. */
static FARPROC g_exports[HALVIK_EXPORT_COUNT + 1];

/* Function pointers of different types convert through void (*)(void). */
#define EXPORT(type, ordinal) ((type)(void (*)(void))g_exports[ordinal])

static int Fail(const char* step) {
    printf("failed: %s\n", step);
    return 1;
}

static int ResolveExports(HMODULE dll) {
    int ordinal;
    for (ordinal = 1; ordinal <= HALVIK_EXPORT_COUNT; ++ordinal) {
        FARPROC by_ordinal = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
        FARPROC by_name = GetProcAddress(dll, kHalvikExports[ordinal - 1]);
        if (by_ordinal == NULL || by_ordinal != by_name) {
            printf("export %d %s: by ordinal %p, by name %p\n", ordinal, kHalvikExports[ordinal - 1], (void*)by_ordinal,
                   (void*)by_name);
            return 0;
        }
        g_exports[ordinal] = by_ordinal;
    }
    if (GetProcAddress(dll, MAKEINTRESOURCEA(HALVIK_ALL_EXPORT_COUNT + 1)) != NULL) {
        printf("export %d exists\n", HALVIK_ALL_EXPORT_COUNT + 1);
        return 0;
    }
    printf("exports: %d by ordinal and by name\n", HALVIK_EXPORT_COUNT);
    return 1;
}

static int RunSession(int32_t port) {
    static const char kRaw[] = "GET TIME";
    char text[128];
    int32_t major = 0, minor = 0, length = -5, copied = -5, script = -5, run = -5;
    int32_t rc;

    EXPORT(VersionFn, 32)(&major, &minor);
    printf("version: %d.%d\n", (int)major, (int)minor);

    rc = EXPORT(IntFn, 3)(10);
    printf("timeout: %d\n", (int)rc);

    rc = EXPORT(ConnectFn, 1)("127.0.0.1", port);
    printf("connect: %d\n", (int)rc);
    if (rc != RC_OK) return Fail("connect");

    rc = EXPORT(SendCmdFn, 4)(kRaw, (int32_t)strlen(kRaw));
    if (rc == RC_OK) rc = EXPORT(WaitCmdRespFn, 5)(&length);
    if (rc != RC_OK) return Fail("raw exchange");
    memset(text, 0, sizeof text);
    rc = EXPORT(GetResponseFn, 7)(text, (int32_t)sizeof text - 1, &copied);
    printf("raw: %d %d %d %s\n", (int)rc, (int)length, (int)EXPORT(GetRespLenFn, 6)(), text);

    rc = EXPORT(GetStatusFn, 15)(&script, &run);
    printf("status: %d %d %d\n", (int)rc, (int)script, (int)run);

    EXPORT(VoidFn, 2)();
    rc = EXPORT(SendCmdFn, 4)(kRaw, (int32_t)strlen(kRaw));
    EXPORT(ErrorMsgFn, 31)(rc, text, (int32_t)sizeof text, &copied);
    printf("after disconnect: %d %s\n", (int)rc, text);
    return 0;
}

int main(int argc, char** argv) {
    HMODULE dll;
    int failed;
    if (argc != 2) {
        printf("usage: halvik_c_host <port>\n");
        return 2;
    }
    /* Output goes to a pipe: keep each line whole if the host dies. */
    setvbuf(stdout, NULL, _IONBF, 0);
    dll = LoadLibraryA("halvik.dll");
    if (dll == NULL) return Fail("LoadLibrary");
    failed = !ResolveExports(dll) || RunSession((int32_t)atoi(argv[1])) != 0;
    if (!FreeLibrary(dll)) return Fail("FreeLibrary");
    printf("unloaded\n");
    return failed;
}
