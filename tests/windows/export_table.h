/* The DLL's exports by name, as the export table gives them: the 32 of
 * halvik.h, index i at ordinal i + 1, then the session interface from
 * ordinal 33 on; the same plain names in the 32- and 64-bit DLL. Shared
 * by the C host and the export-table test. */
#ifndef HALVIK_TESTS_EXPORT_TABLE_H
#define HALVIK_TESTS_EXPORT_TABLE_H

static const char* const kHalvikExports[] = {
#define HALVIK_EXPORT(ordinal, name, result, parameters, twin, use) "halvik_" #name,
#include "api/exports.inc"
};

static const char* const kHalvikSessionExports[] = {
#define HALVIK_SESSION_EXPORT(ordinal, name, result, parameters) "halvik_" #name,
#include "api/exports.inc"
};

#define HALVIK_EXPORT_COUNT ((int)(sizeof kHalvikExports / sizeof kHalvikExports[0]))
#define HALVIK_SESSION_EXPORT_COUNT ((int)(sizeof kHalvikSessionExports / sizeof kHalvikSessionExports[0]))
#define HALVIK_ALL_EXPORT_COUNT (HALVIK_EXPORT_COUNT + HALVIK_SESSION_EXPORT_COUNT)

#endif
