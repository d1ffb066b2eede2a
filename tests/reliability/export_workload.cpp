/*
 * Calls the library's exports one by one and turns each outcome into text that can be compared
 * with an expected one. The entries form a sequence: a call that fetches a reply comes before
 * those that read it, and the session is created first and destroyed last, so their order matters.
 * The canned replies at the end supply the values the expected texts contain. Checks at compile
 * time compare the entries with the export table, so an export added without an entry does not
 * build.
 */
#include "export_workload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/outcome_text.h"
#include "support/scripted_server.h"
#include "support/twin_calls.h"

namespace halvik::testing::workload {
namespace {

// ---- the export table, as the compiler reads it ------------------------------

struct Row {
    // The export's name without its halvik_ prefix, as the table gives it.
    std::string_view name;
    bool of_32;  // one of the 32 exports of halvik.h
    bool has_twin;
    // Meaningful only where of_32 is true: for a session export the table gives no use, and the
    // field is simply false.
    bool uses_connection;
};

// The table is included with both macros defined to yield one Row each. Of the twin and use
// arguments only the first letter counts, Y and C being the ones that give true. The same table is
// read again below to yield assertions.
constexpr Row kRows[] = {
#define HALVIK_EXPORT(ordinal, name, result, parameters, twin, use) {#name, true, #twin[0] == 'Y', #use[0] == 'C'},
#define HALVIK_SESSION_EXPORT(ordinal, name, result, parameters) {#name, false, false, false},
#include "api/exports.inc"
};

// Gives null for a name the table does not list. It is constexpr so that the static assertions
// below can use it.
constexpr const Row* FindRow(std::string_view name) {
    for (const Row& row : kRows) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

// halvik_Session_<name> of an export with a twin: its entry is the export's.
constexpr bool IsTwin(std::string_view name) {
    // For Session_Create the rest is Create, which is no export, so it is not a twin and needs an
    // entry of its own. Session_DEV_GET_WAVEBLOCK32 comes out the same way.
    constexpr std::string_view kPrefix = "Session_";
    if (!name.starts_with(kPrefix)) return false;
    const Row* row = FindRow(name.substr(kPrefix.size()));
    return row != nullptr && row->of_32 && row->has_twin;
}

// ---- what the calls are handed and how their outcomes read ------------------

constexpr const char* kHost = "127.0.0.1";

// An out-value as text: "#" while it holds what the host filled it with.
template <typename T>
std::string Out(const T& value) {
    // Makes a value the call never wrote visible in the outcome, instead of printing the fill as
    // if it were a result.
    if (GuardedBuffers::Untouched(value)) return "#";
    std::ostringstream text;
    text << value;
    return text.str();
}

// The result code and each out-value, blank-separated: "0 1 3", "100 #".
template <typename... T>
std::string Outcome(std::int32_t rc, const T*... values) {
    // The values are read through their pointers here, so the call must already have returned; the
    // fold appends them in the order they are passed.
    std::string text = std::to_string(rc);
    ((text += " " + Out(*values)), ...);
    return text;
}

// A text the call copied: `length` characters of at most `capacity`.
std::string Copied(const char* buffer, const std::int32_t* length, std::int32_t capacity) {
    // Checked before use, since an untouched length holds only the fill and would be taken for a
    // number of characters.
    if (GuardedBuffers::Untouched(*length)) return " #";
    // A length above the capacity is cut to it, which keeps the read within the buffer.
    return Text(buffer, std::min(*length, capacity));
}

// Gives the result code, the count and then the samples: three samples read as "0 3 -2048 -1 5".
// An untouched count ends the text at "#", and a count above the capacity is cut for reading but
// printed as it was reported.
template <typename Sample>
std::string Samples(std::int32_t rc, const Sample* samples, const std::int32_t* count, std::int32_t capacity) {
    std::string text = Outcome(rc, count);
    if (GuardedBuffers::Untouched(*count)) return text;
    for (std::int32_t i = 0; i < std::min(*count, capacity); ++i) text += " " + std::to_string(samples[i]);
    return text;
}

// Reads every byte it is handed, so that a bad pointer or length shows
// under the sanitizers.
void HALVIK_CALL TraceHook(void* user, std::int32_t direction, std::int64_t, const char* bytes, std::int32_t length) {
    EXPECT_GE(length, 0) << "trace direction " << direction;
    // The sum is added to the counter behind `user`, so the reads have a visible effect and are
    // not optimised away.
    unsigned sum = 0;
    for (std::int32_t i = 0; i < length; ++i) sum += static_cast<unsigned char>(bytes[i]);
    *static_cast<unsigned*>(user) += sum;
}
// Only a place for the sums of TraceHook, whose address is handed over as the hook's user pointer;
// no outcome depends on its value.
unsigned g_traced = 0;

// Holds the rules for a progress report: `done` counts from 1 up to `blocks`, and the number
// stored is never negative.
void HALVIK_CALL ProgressHook(void*, std::int32_t done, std::int32_t blocks, std::int32_t stored) {
    EXPECT_TRUE(done >= 1 && done <= blocks && stored >= 0) << done << " of " << blocks << ", " << stored;
}

// ---- the entries --------------------------------------------------------------

using U = Use;
using I32 = std::int32_t;

// Each call is made before its out-values are read: a statement of its own.
constexpr Entry kEntries[] = {
    {"Session_Create", U::kHeld, false, "0 1", " 0",
     [](Host& h) {
         // Out-values are placed in the host's buffers, here and in the entries below, so that an
         // untouched one can be recognised.
         auto** made = h.buffers.Take<halvik_session*>();
         const I32 rc = halvik_Session_Create(made);
         *h.own = *made;
         // The pointer differs from run to run, so only whether there is one goes into the text,
         // as the final 1 of "0 1".
         return Values(rc, {*made != nullptr});
     }},
    {"Session_SetNonBlocking", U::kHeld, false, "0", "",
     [](Host& h) { return Values(halvik_Session_SetNonBlocking(h.s, h.non_blocking ? 1 : 0)); }},
    {"Session_SetTimeoutMs", U::kHeld, false, "0", "",
     [](Host& h) { return Values(halvik_Session_SetTimeoutMs(h.s, 2000)); }},
    // Far beyond any call here: the limit is kept, never reached.
    {"Session_SetCallLimitMs", U::kHeld, false, "0", "",
     [](Host& h) { return Values(halvik_Session_SetCallLimitMs(h.s, 600000)); }},
    {"Session_SetTrace", U::kHeld, false, "0", "",
     [](Host& h) { return Values(halvik_Session_SetTrace(h.s, TraceHook, &g_traced)); }},
    {"Session_SetProgress", U::kHeld, false, "0", "",
     [](Host& h) { return Values(halvik_Session_SetProgress(h.s, ProgressHook, nullptr)); }},
    {"Session_SetTraceStates", U::kHeld, false, "0", "",
     [](Host& h) { return Values(halvik_Session_SetTraceStates(h.s, 1)); }},
    {"Set_Timeout", U::kHeld, false, "0", "", [](Host& h) { return Values(twin::Set_Timeout(h.s, 2)); }},
    {"Get_FuncErrorMsg", U::kHeld, false, "24 Communications Timed Out", "",
     [](Host& h) {
         char* text = h.buffers.Take<char>(40);
         auto* length = h.buffers.Take<I32>();
         // The result is the text's length, not a result code: "Communications Timed Out" has 24
         // characters.
         const I32 result = halvik_Get_FuncErrorMsg(RC_TIMEOUT, text, 40, length);
         return Values(result) + Copied(text, length, 40);
     }},
    {"Get_Version", U::kHeld, false, "0 1 3", "",
     [](Host& h) {
         auto* major = h.buffers.Take<I32>();
         auto* minor = h.buffers.Take<I32>();
         // This export returns nothing, so a fixed 0 stands where the other outcomes have their
         // result code.
         halvik_Get_Version(major, minor);
         return Outcome(0, major, minor);
     }},
    {"Connect", U::kConnection, false, "0", "", [](Host& h) { return Values(twin::Connect(h.s, kHost, h.port)); }},
    {"Session_Socket", U::kHeld, false, "a socket", "",
     [](Host& h) { return std::string(halvik_Session_Socket(h.s) >= 0 ? "a socket" : "none"); }},
    {"Session_Wants", U::kHeld, false, "0 0 -1", "",
     [](Host& h) {
         // Expected while no call is under way: no events wanted, and -1 for the time left.
         auto* events = h.buffers.Take<I32>();
         auto* left = h.buffers.Take<I32>();
         const I32 rc = halvik_Session_Wants(h.s, events, left);
         return Outcome(rc, events, left);
     }},
    {"GET_STATUS", U::kConnection, false, "0 1 3", " -1 -1",
     [](Host& h) {
         // SCRIPT=RUN in the canned reply is reported as 1 and DO=IDLE as 3.
         auto* script = h.buffers.Take<I32>();
         auto* doing = h.buffers.Take<I32>();
         const I32 rc = twin::GET_STATUS(h.s, script, doing);
         return Outcome(rc, script, doing);
     }},
    {"GET_DEVICES", U::kConnection, false, "0 2", " #",
     [](Host& h) {
         auto* count = h.buffers.Take<I32>();
         const I32 rc = twin::GET_DEVICES(h.s, count);
         return Outcome(rc, count);
     }},
    {"Get_DeviceInfo", U::kHeld, true, "0 66 probe:B:idle", "",
     [](Host& h) {
         // Reads the second device of the list that GET_DEVICES fetched, "DEV2=probe:B:idle". The
         // identifier is the character code of its letter, 66 for B, and the text is the line
         // after the equals sign.
         auto* identifier = h.buffers.Take<I32>();
         char* text = h.buffers.Take<char>(32);
         auto* copied = h.buffers.Take<I32>();
         const I32 rc = twin::Get_DeviceInfo(h.s, 2, identifier, text, 32, copied);
         return Outcome(rc, identifier) + Copied(text, copied, 32);
     }},
    {"GET_LOG", U::kConnection, false, "0 1", " #",
     [](Host& h) {
         auto* count = h.buffers.Take<I32>();
         const I32 rc = twin::GET_LOG(h.s, "today", count);
         return Outcome(rc, count);
     }},
    {"Get_LogInfo", U::kHeld, true, "0 23 boot", "",
     [](Host& h) {
         char* text = h.buffers.Take<char>(32);
         auto* contents = h.buffers.Take<I32>();
         auto* copied = h.buffers.Take<I32>();
         const I32 rc = twin::Get_LogInfo(h.s, 1, text, 32, contents, copied);
         return Outcome(rc, contents) + Copied(text, copied, 32);
     }},
    {"Get_LogContents", U::kHeld, true, "0 first line\r\nsecond line", "",
     [](Host& h) {
         // The contents are the continuation lines of the reply without their ">" marks, joined by
         // CR LF.
         char* text = h.buffers.Take<char>(64);
         auto* copied = h.buffers.Take<I32>();
         const I32 rc = twin::Get_LogContents(h.s, 1, text, 64, copied);
         return Values(rc) + Copied(text, copied, 64);
     }},
    {"RESET", U::kConnection, false, "8", "", [](Host& h) { return Values(twin::RESET(h.s)); }},
    {"Session_LastError", U::kHeld, true, "8 0 server error: Device busy", "",
     [](Host& h) {
         // Must follow the failed RESET, whose result 8 it repeats. The operating system had no
         // part in that failure, hence the 0, and only the first line of the server's message is
         // included.
         auto* os_error = h.buffers.Take<I32>();
         char* text = h.buffers.Take<char>(64);
         auto* length = h.buffers.Take<I32>();
         const I32 rc = halvik_Session_LastError(h.s, os_error, text, 64, length);
         return Outcome(rc, os_error) + Copied(text, length, 64);
     }},
    {"Get_ERROR_Msg", U::kHeld, true, "0 Device busy\r\nretry later", "",
     [](Host& h) {
         // Gives the whole message of the same failed RESET, second line included, without the
         // word ERROR.
         char* text = h.buffers.Take<char>(64);
         auto* written = h.buffers.Take<I32>();
         const I32 rc = twin::Get_ERROR_Msg(h.s, text, 64, written);
         return Values(rc) + Copied(text, written, 64);
     }},
    {"EXIT", U::kConnection, false, "9", "", [](Host& h) { return Values(twin::EXIT(h.s)); }},
    {"Get_WARNING_Msg", U::kHeld, true, "0 careful", "",
     [](Host& h) {
         // Reads the text that came with the WARNING reply to EXIT, so it must come after that
         // entry.
         char* text = h.buffers.Take<char>(64);
         auto* written = h.buffers.Take<I32>();
         const I32 rc = twin::Get_WARNING_Msg(h.s, text, 64, written);
         return Values(rc) + Copied(text, written, 64);
     }},
    {"DO", U::kConnection, false, "0", "", [](Host& h) { return Values(twin::DO(h.s, "MEASURE 3")); }},
    {"FILE_OPEN", U::kConnection, false, "0", "", [](Host& h) { return Values(twin::FILE_OPEN(h.s, "data/a.txt")); }},
    {"SCRIPT_SOURCE", U::kConnection, false, "0", "",
     [](Host& h) { return Values(twin::SCRIPT_SOURCE(h.s, "main.scr")); }},
    {"SCRIPT_Ctrl", U::kConnection, false, "0", "", [](Host& h) { return Values(twin::SCRIPT_Ctrl(h.s, SA_PAUSE)); }},
    {"DEV_GET_EVENT", U::kConnection, false, "0 12 3 ALPHA", " -1 -1",
     [](Host& h) {
         // The 12 comes from EVENT=12 and the rest from TYPE=3:ALPHA. The entries that follow, up
         // to the field values, read other lines of this same reply.
         auto* event = h.buffers.Take<I32>();
         auto* type = h.buffers.Take<I32>();
         char* text = h.buffers.Take<char>(16);
         auto* length = h.buffers.Take<I32>();
         const I32 rc = twin::DEV_GET_EVENT(h.s, 'A', ES_FIRST, event, type, text, 16, length);
         return Outcome(rc, event, type) + Copied(text, length, 16);
     }},
    {"Get_EventTime", U::kHeld, true, "0 1 2 3 4 5 6 7.5", "",
     [](Host& h) {
         // TIME=1:2:3:4:5:6:7.5 gives six whole numbers and a last one that may have a fraction.
         I32* t[6];
         for (auto*& part : t) part = h.buffers.Take<I32>();
         auto* real = h.buffers.Take<double>();
         const I32 rc = twin::Get_EventTime(h.s, t[0], t[1], t[2], t[3], t[4], t[5], real);
         return Outcome(rc, t[0], t[1], t[2], t[3], t[4], t[5], real);
     }},
    {"Get_EventWaveInfo", U::kHeld, true, "0 4 2", "",
     [](Host& h) {
         auto* first = h.buffers.Take<I32>();
         auto* second = h.buffers.Take<I32>();
         const I32 rc = twin::Get_EventWaveInfo(h.s, first, second);
         return Outcome(rc, first, second);
     }},
    {"Get_EventNumFields", U::kHeld, true, "0 2", "",
     [](Host& h) {
         auto* fields = h.buffers.Take<I32>();
         const I32 rc = twin::Get_EventNumFields(h.s, fields);
         return Outcome(rc, fields);
     }},
    // The terminated copy: room for the maximum and its NUL.
    {"Get_EventFieldName", U::kHeld, true, "0 B2 ", "",
     [](Host& h) {
         // The expected name ends in a blank: the reply has "B2 = xyz", and the blank before the
         // equals sign is kept as part of the name.
         char* name = h.buffers.Take<char>(16);
         auto* copied = h.buffers.Take<I32>();
         const I32 rc = twin::Get_EventFieldName(h.s, 2, name, 15, copied);
         return Values(rc) + Copied(name, copied, 16);
     }},
    {"Get_EventFieldValue", U::kHeld, true, "0 xyz", "",
     [](Host& h) {
         // Asks for "b2" although the name in the reply is "B2 ", so the search must ignore case
         // and the blank at the end. The value comes without the blank before it.
         char* value = h.buffers.Take<char>(16);
         auto* copied = h.buffers.Take<I32>();
         const I32 rc = twin::Get_EventFieldValue(h.s, "b2", value, 15, copied);
         return Values(rc) + Copied(value, copied, 16);
     }},
    {"DEV_GET_WAVEINFO", U::kConnection, false, "0 0.5 100 1.25 2.5 12 3 2", " 0 0 0 0 0 0 0",
     [](Host& h) {
         // The first six values are those of the INFO line in order; the seventh, 2, comes from
         // the BLOCKS line.
         auto* a = h.buffers.Take<double>();
         auto* b = h.buffers.Take<I32>();
         auto* c = h.buffers.Take<double>();
         auto* d = h.buffers.Take<double>();
         auto* e = h.buffers.Take<I32>();
         auto* f = h.buffers.Take<I32>();
         auto* blocks = h.buffers.Take<I32>();
         const I32 rc = twin::DEV_GET_WAVEINFO(h.s, 'A', 4, a, b, c, d, e, f, blocks);
         return Outcome(rc, a, b, c, d, e, f, blocks);
     }},
    {"DEV_GET_WAVEBLOCK", U::kConnection, false, "0 3 -2048 -1 5", " 0",
     [](Host& h) {
         // The samples are 12 bits wide and signed: hex 800 is -2048, FFF is -1 and 005 is 5.
         auto* samples = h.buffers.Take<std::int16_t>(8);
         auto* count = h.buffers.Take<I32>();
         const I32 rc = twin::DEV_GET_WAVEBLOCK(h.s, 'A', 4, 1, samples, 8, count);
         return Samples(rc, samples, count, 8);
     }},
    // A failure after the first block keeps its samples.
    {"Get_WaveformData", U::kConnection, false, "0 5 -2048 -1 5 1 -1", " 0| 3 -2048 -1 5",
     [](Host& h) {
         // Gathers both blocks of waveform 4, so 3 and 2 samples make 5. In the failure text the
         // bar parts two outcomes: a count of 0, and the first block's three samples.
         auto* samples = h.buffers.Take<std::int16_t>(10);
         auto* count = h.buffers.Take<I32>();
         const I32 rc = twin::Get_WaveformData(h.s, 'A', 4, samples, 10, count);
         return Samples(rc, samples, count, 10);
     }},
    {"Session_DEV_GET_WAVEBLOCK32", U::kConnection, false, "0 2 -8388608 8388607", " 0",
     [](Host& h) {
         // Waveform 5 has samples of 24 bits, which do not fit into 16: hex 800000 is -8388608 and
         // 7FFFFF is 8388607.
         auto* samples = h.buffers.Take<I32>(4);
         auto* count = h.buffers.Take<I32>();
         const I32 rc = twin::Resumed(h.s, halvik_Session_DEV_GET_WAVEBLOCK32, 'A', 5, 1, samples, 4, count);
         return Samples(rc, samples, count, 4);
     }},
    {"Session_Get_WaveformData32", U::kConnection, false, "0 4 -8388608 8388607 -1 1", " 0| 2 -8388608 8388607",
     [](Host& h) {
         // Two blocks of two samples each make the 4; the second block's FFFFFF and 000001 are -1
         // and 1.
         auto* samples = h.buffers.Take<I32>(8);
         auto* count = h.buffers.Take<I32>();
         const I32 rc = twin::Resumed(h.s, halvik_Session_Get_WaveformData32, 'A', 5, samples, 8, count);
         return Samples(rc, samples, count, 8);
     }},
    {"SendCmd", U::kConnection, false, "0", "", [](Host& h) { return Values(twin::SendCmd(h.s, "GET TIME", 8)); }},
    {"WaitCmdResp", U::kConnection, true, "0 20", " #",
     [](Host& h) {
         // Waits for the reply to the GET TIME that the entry before it sent. "OK GET
         // TIME=12:34:56" has 20 characters, the length that Get_RespLen reports again afterwards.
         auto* length = h.buffers.Take<I32>();
         const I32 rc = twin::WaitCmdResp(h.s, length);
         return Outcome(rc, length);
     }},
    {"Get_RespLen", U::kHeld, true, "20", "", [](Host& h) { return Values(twin::Get_RespLen(h.s)); }},
    {"Get_Response", U::kHeld, true, "0 OK GET TIME=12:34:56", "",
     [](Host& h) {
         char* text = h.buffers.Take<char>(64);
         auto* copied = h.buffers.Take<I32>();
         const I32 rc = twin::Get_Response(h.s, text, 64, copied);
         return Values(rc) + Copied(text, copied, 64);
     }},
    {"Disconnect", U::kHeld, false, "0", "",
     [](Host& h) {
         twin::Disconnect(h.s);
         return Values(0);
     }},
    {"Session_Destroy", U::kHeld, false, "0", "",
     [](Host& h) {
         // Has to stay the last entry, as the session is gone after it. The owner's pointer is
         // then cleared, so that nothing uses or destroys the session a second time.
         halvik_Session_Destroy(h.s);
         *h.own = nullptr;
         return Values(0);
     }},
};

// ---- every row of the export table has its entry -----------------------------

constexpr const Entry* FindEntry(std::string_view name) {
    // Gives null when no entry has the name, which UsesAsTheTableSays turns into a failed check
    // instead of reading through the pointer.
    for (const Entry& entry : kEntries) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// Counts instead of stopping at the first match, so that a name entered twice is found as well as
// one left out.
constexpr int EntriesNamed(std::string_view name) {
    int count = 0;
    for (const Entry& entry : kEntries) count += entry.name == name ? 1 : 0;
    return count;
}

constexpr bool UsesAsTheTableSays(std::string_view name, bool uses_connection) {
    const Entry* entry = FindEntry(name);
    return entry != nullptr && (entry->use == Use::kConnection) == uses_connection;
}

// An entry for something the table does not list, or for a twin, would
// never run or run twice.
constexpr bool EveryEntryNamesAnExport() {
    // Checks the direction the assertions below cannot: they go through the table's rows and would
    // not notice an entry that matches none of them.
    for (const Entry& entry : kEntries) {
        if (FindRow(entry.name) == nullptr || IsTwin(entry.name)) return false;
    }
    return true;
}
static_assert(EveryEntryNamesAnExport(), "a workload entry names no export of the table, or a twin");

// Reads the table a second time, now giving two assertions for each row: exactly one entry, and a
// use that agrees with the table's. The stringised name makes the compiler's message say which
// export is concerned.
#define HALVIK_EXPORT(ordinal, name, result, parameters, twin, use)                              \
    static_assert(EntriesNamed(#name) == 1, "halvik_" #name " needs one entry in the workload"); \
    static_assert(UsesAsTheTableSays(#name, #use[0] == 'C'), "halvik_" #name ": use differs from the export table");
// Only the number of entries is checked here, because these rows state no use to compare with.
#define HALVIK_SESSION_EXPORT(ordinal, name, result, parameters)  \
    static_assert(EntriesNamed(#name) == (IsTwin(#name) ? 0 : 1), \
                  "halvik_" #name " needs one entry in the workload (a twin: none, its export's serves)");
#include "api/exports.inc"

}  // namespace

// The span refers to the constant table itself, so it stays valid for the whole run and keeps the
// order in which the entries depend on each other.
std::span<const Entry> Entries() { return kEntries; }

// The row is read without a null check: the static assertion above proves that each entry of
// kEntries has one. An entry made elsewhere under an unlisted name would break this.
bool RunsOnDefaultSession(const Entry& entry) { return FindRow(entry.name)->of_32; }

// True for exports that exist only for sessions, and for those of the 32 that have a twin. An
// export with a twin thus runs both on the default session and on one of its own.
bool RunsOnOwnSession(const Entry& entry) {
    const Row* row = FindRow(entry.name);
    return !row->of_32 || row->has_twin;
}

// These two are halves of one exchange, the first sending a command and the second waiting for its
// reply, unlike entries that do both in a single call.
bool IsRaw(const Entry& entry) { return entry.name == "SendCmd" || entry.name == "WaitCmdResp"; }

const AnsweringServer::Answers& Answers() {
    // Each key is the exact command an entry sends, so changing an argument above means changing
    // its key here. The third number of each BLOCK line equals the low 16 bits of the sum of its
    // signed samples: -2048 - 1 + 5 is -2044, or F804. New samples need a new number.
    static const AnsweringServer::Answers answers = {
        {"GET STATUS", "OK GET STATUS SCRIPT=RUN DO=IDLE"},
        {"GET DEVICES", Lines({"OK GET DEVICES COUNT=2", "DEV1=scope:A:ready", "DEV2=probe:B:idle"})},
        {"GET LOG today", Lines({"OK GET LOG COUNT=1", "LOG1=boot", ">first line", ">second line"})},
        {"RESET", "ERROR Device busy\r\nretry later"},
        {"EXIT", "WARNING careful"},
        {"DO MEASURE 3", "OK DO"},
        {"FILE OPEN data/a.txt", "OK FILE"},
        {"SCRIPT SOURCE main.scr", "OK SCRIPT"},
        {"SCRIPT PAUSE", "OK SCRIPT"},
        {"DEV A GET EVENT FIRST",
         Lines({"OK DEV EVENT=12", "TYPE=3:ALPHA", "TIME=1:2:3:4:5:6:7.5", "WAVE=4:2", ">A1=10", ">B2 = xyz"})},
        {"DEV A GET WAVEINFO 4", Lines({"OK DEV WAVEINFO=4", "INFO=0.5:100:1.25:2.5:12:3", "BLOCKS=2"})},
        {"DEV A GET WAVEBLOCK 4 1", Lines({"OK DEV WAVEBLOCK=4:1", "BLOCK=3:12:F804", ">800 FFF", ">005"})},
        {"DEV A GET WAVEBLOCK 4 2", Lines({"OK DEV WAVEBLOCK=4:2", "BLOCK=2:12:0", ">001FFF"})},
        {"DEV A GET WAVEINFO 5", Lines({"OK DEV WAVEINFO=5", "INFO=0.5:4:1:0:24:0", "BLOCKS=2"})},
        {"DEV A GET WAVEBLOCK 5 1", Lines({"OK DEV WAVEBLOCK=5:1", "BLOCK=2:24:FFFF", ">800000 7FFFFF"})},
        {"DEV A GET WAVEBLOCK 5 2", Lines({"OK DEV WAVEBLOCK=5:2", "BLOCK=2:24:0", ">FFFFFF 000001"})},
        {"GET TIME", "OK GET TIME=12:34:56"},
    };
    return answers;
}

}  // namespace halvik::testing::workload
