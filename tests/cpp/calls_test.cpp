// Every wrapped call, blocking and through Asio, gives what the C calls
// give: one table of calls, run in order on a C session, a halvik::Session
// and a halvik::asio::Session, each against a durvex-sim of its own (the
// run state is the server's, and calls of the table change it).
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "asio_support.h"
#include "halvik.hpp"
#include "halvik/asio.hpp"
#include "sim_process.h"
#include "support/session_handle.h"

namespace cpp_test {
namespace {

// Turns what a call gives, on the C side and on both C++ sides, into one string, so that a single
// comparison covers the code, the values and the server's message. The C functions end in CResult
// and the C++ forms in CppResult, which write the same shape. C, Sync and Async wrap calls into
// the three function types a Row holds, and the test walks the rows with sessions that live for
// the whole table. State passes from row to row, so a row cannot be moved or run alone. kRoom is
// the size of one text buffer and of one block's samples.
constexpr std::int32_t kRoom = HALVIK_RESPONSE_LIMIT;

// ---- values as text -----------------------------------------------------

std::string Real(double value) {
    // Nine significant digits in the shorter notation: 0.25 gives "0.25". The longest result, such
    // as "-1.23456789e-308", takes 17 bytes with its terminator, so 32 are enough.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Stands for a whole waveform without printing it: 3, -1, 5 gives "3 samples, sum 7, 3..5". The
// sum is wider than the samples, so adding many of them does not overflow. With a count of 0 the
// pointer is not read, so the data() of an empty vector will do.
std::string Samples(const std::int32_t* samples, std::int32_t count) {
    long long sum = 0;
    for (std::int32_t i = 0; i < count; ++i) sum += samples[i];
    std::string text = std::to_string(count) + " samples, sum " + std::to_string(sum);
    if (count > 0) text += ", " + std::to_string(samples[0]) + ".." + std::to_string(samples[count - 1]);
    return text;
}

// The Text overloads are picked by the value's type inside Sync and Async. They must stay above
// those templates: the value types come from other namespaces, so an overload declared later in
// this one would not be found. None gives an empty text, which makes a command without a value
// read "0 ", as CResult writes it.
std::string Text(const None&) { return ""; }
std::string Text(const std::string& text) { return text; }
// The enumerators are compared as numbers, so this equals CStatus's text only while they have the
// values the C call stores.
std::string Text(const halvik::Status& s) {
    return std::to_string(static_cast<int>(s.script)) + " " + std::to_string(static_cast<int>(s.doing));
}
// Must spell an entry exactly as CDevices does, down to the closing semicolon; the number has to
// match the 1-based index used there.
std::string Text(const std::vector<halvik::Device>& devices) {
    std::string text;
    for (const halvik::Device& d : devices) text += std::to_string(d.number) + ":" + d.id + ":" + d.text + ";";
    return text;
}
// Number, text and contents in the order of CLogs, with a semicolon after each log.
std::string Text(const std::vector<halvik::Log>& logs) {
    std::string text;
    for (const halvik::Log& l : logs) text += std::to_string(l.number) + ":" + l.text + ":" + l.contents + ";";
    return text;
}
// A type of -1 means that the event has none, and type_text is then left out: "3 type -" against
// "3 type 2:" and the text. Both sides use this function, so they can differ only in the values
// passed.
std::string EventText(std::int32_t number, std::int32_t type, const std::string& type_text) {
    return std::to_string(number) + " type " + (type == -1 ? "-" : std::to_string(type) + ":" + type_text);
}
// Reads exactly six parts from p, so the caller's array must hold that many. 2024, 5, 17, 14, 3,
// 12 with a fraction of 0.5 gives " time 2024 5 17 14 3 12 +0.5"; the leading space lets it be
// appended as it is.
std::string TimeText(const std::int32_t* p, double fraction) {
    std::string text = " time";
    for (int i = 0; i < 6; ++i) text += " " + std::to_string(p[i]);
    return text + " +" + Real(fraction);
}
std::string WaveText(std::int32_t waveform, std::int32_t position) {
    return " wave " + std::to_string(waveform) + ":" + std::to_string(position);
}
std::string Text(const halvik::Event& e) {
    // An empty type becomes -1, the value that CEvent presets and EventText writes as "-".
    std::string text = EventText(e.number, e.type.value_or(-1), e.type_text);
    // Time and wave position are added only when present. CEvent leaves out the same parts when
    // their accessors do not return RC_OK, so a part missing on one side alone shows as a
    // difference.
    if (e.time) text += TimeText(e.time->parts.data(), e.time->fraction);
    if (e.wave) text += WaveText(e.wave->waveform, e.wave->position);
    for (const halvik::Field& f : e.fields) text += " " + f.name + "=" + f.value;
    return text;
}
// Neighbouring parameters share types, so two swapped arguments would still compile. Keep the
// order at the callers: interval, count, scale, offset, bits, trigger, blocks.
std::string InfoText(double interval, std::int32_t count, double scale, double offset, std::int32_t bits,
                     std::int32_t trigger, std::int32_t blocks) {
    return Real(interval) + " " + std::to_string(count) + " " + Real(scale) + " " + Real(offset) + " " +
           std::to_string(bits) + " " + std::to_string(trigger) + " " + std::to_string(blocks);
}
std::string Text(const halvik::WaveInfo& i) {
    return InfoText(i.sample_interval, i.sample_count, i.scale, i.offset, i.bits, i.trigger, i.blocks);
}
std::string Text(const std::vector<std::int32_t>& samples) {
    return Samples(samples.data(), static_cast<std::int32_t>(samples.size()));
}
// The description, one space, then the samples: the layout that CWaveform builds by hand.
std::string Text(const halvik::Waveform& w) { return Text(w.info) + " " + Text(w.samples); }

// ---- the C side ---------------------------------------------------------

std::string CServerText(halvik_session* s, std::int32_t rc) {
    // A message is fetched for these two codes alone; any other failure gives an empty text, which
    // server_text() on the C++ side then has to match.
    if (rc != RC_SERVER_ERROR && rc != RC_SERVER_WARNING) return "";
    std::string text(kRoom, '\0');
    std::int32_t length = 0;
    (rc == RC_SERVER_ERROR ? halvik_Session_Get_ERROR_Msg : halvik_Session_Get_WARNING_Msg)(s, text.data(), kRoom,
                                                                                            &length);
    // A negative length cast to size_t would be huge, and substr would return the whole buffer
    // with its zero bytes; it is taken as 0 instead.
    return text.substr(0, static_cast<std::size_t>(length > 0 ? length : 0));
}

// "0 values" after success, else the code and the server's text.
std::string CResult(halvik_session* s, std::int32_t rc, const std::string& values = "") {
    // The values are built by the caller before the code is looked at, and dropped here on
    // failure. A warning counts as a failure too: it gives its code and text, with no values. The
    // space after the number stays even when nothing follows, because CppResult writes it as well.
    return rc == RC_OK ? "0 " + values : std::to_string(rc) + " " + CServerText(s, rc);
}

// Cuts a reused or zero-filled buffer down to what the call reported. Without the cut, the rest of
// the buffer, or the tail of a longer earlier entry, would become part of the text.
std::string Copied(const std::string& buffer, std::int32_t length) {
    return buffer.substr(0, static_cast<std::size_t>(length > 0 ? length : 0));
}

std::string CStatus(halvik_session* s) {
    // Preset to -1, so that an output the call leaves alone shows up in the text instead of
    // passing for a state numbered 0.
    std::int32_t script = -1, doing = -1;
    const std::int32_t rc = halvik_Session_GET_STATUS(s, &script, &doing);
    return CResult(s, rc, std::to_string(script) + " " + std::to_string(doing));
}

// The C call gives just a count; the entries are then read from the session one at a time, while
// the C++ call returns them all together.
std::string CDevices(halvik_session* s) {
    std::int32_t count = 0;
    const std::int32_t rc = halvik_Session_GET_DEVICES(s, &count);
    std::string text, entry(kRoom, '\0');
    // Entries are numbered from 1. The code is part of the condition, so after a failure no entry
    // is asked for, whatever the count holds.
    for (std::int32_t n = 1; rc == RC_OK && n <= count; ++n) {
        std::int32_t id = 0, length = 0;
        // A failing accessor is reported here, since its code is not part of the returned text; rc
        // stays that of GET_DEVICES.
        EXPECT_EQ(halvik_Session_Get_DeviceInfo(s, n, &id, entry.data(), kRoom, &length), RC_OK);
        // The id arrives as an integer. Without the cast to char, 65 would not be written as the
        // letter "A" that the C++ side gives.
        text += std::to_string(n) + ":" + static_cast<char>(id) + ":" + Copied(entry, length) + ";";
    }
    return CResult(s, rc, text);
}

// Works as CDevices does, with two accessors for each entry. A null filter stands against the
// empty string that the C++ forms take in the "logs" row.
std::string CLogs(halvik_session* s, const char* filter) {
    std::int32_t count = 0;
    const std::int32_t rc = halvik_Session_GET_LOG(s, filter, &count);
    std::string text, entry(kRoom, '\0'), contents(kRoom, '\0');
    for (std::int32_t n = 1; rc == RC_OK && n <= count; ++n) {
        // LogInfo reports two lengths: that of the contents, which is not used here, and that of
        // the entry's text. The contents are cut by copied, which LogContents sets.
        std::int32_t contents_length = 0, length = 0, copied = 0;
        EXPECT_EQ(halvik_Session_Get_LogInfo(s, n, entry.data(), kRoom, &contents_length, &length), RC_OK);
        EXPECT_EQ(halvik_Session_Get_LogContents(s, n, contents.data(), kRoom, &copied), RC_OK);
        text += std::to_string(n) + ":" + Copied(entry, length) + ":" + Copied(contents, copied) + ";";
    }
    return CResult(s, rc, text);
}

// Takes no event number: it reads the fields of the event the session holds, so it has to run
// after a successful DEV_GET_EVENT and before another call replaces that event. CEvent keeps to
// this.
std::string CFields(halvik_session* s) {
    std::int32_t count = 0;
    EXPECT_EQ(halvik_Session_Get_EventNumFields(s, &count), RC_OK);
    std::string text, name(kRoom + 1, '\0'), value(kRoom + 1, '\0');
    for (std::int32_t i = 1; i <= count; ++i) {
        std::int32_t name_length = 0, value_length = 0;
        EXPECT_EQ(halvik_Session_Get_EventFieldName(s, i, name.data(), kRoom, &name_length), RC_OK);
        // The C lookup is given the name with its equals sign, such as "level=". The same string
        // then serves as the start of the field's text, matching " name=value" on the C++ side.
        const std::string key = Copied(name, name_length) + "=";
        EXPECT_EQ(halvik_Session_Get_EventFieldValue(s, key.c_str(), value.data(), kRoom, &value_length), RC_OK);
        text += " " + key + Copied(value, value_length);
    }
    return text;
}

// Puts together from several C calls what the C++ side gets as one Event, in the order of
// Text(Event): number and type, time, wave, fields.
std::string CEvent(halvik_session* s, char device, std::int32_t selector) {
    std::int32_t number = -1, type = -1, length = 0;
    std::string type_text(kRoom, '\0');
    const std::int32_t rc =
        halvik_Session_DEV_GET_EVENT(s, device, selector, &number, &type, type_text.data(), kRoom, &length);
    // Returns before the accessors are called: after a warning or an error there is no new event
    // to describe, and their EXPECT checks should not run.
    if (rc != RC_OK) return CResult(s, rc);
    std::string text = EventText(number, type, Copied(type_text, length));
    std::int32_t p[6] = {};
    double fraction = 0;
    // No EXPECT here or for the wave below: an event may lack either, as the row "event without a
    // wave" shows, and a code other than RC_OK just leaves the part out.
    if (halvik_Session_Get_EventTime(s, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &fraction) == RC_OK) {
        text += TimeText(p, fraction);
    }
    std::int32_t waveform = 0, position = 0;
    if (halvik_Session_Get_EventWaveInfo(s, &waveform, &position) == RC_OK) text += WaveText(waveform, position);
    return CResult(s, rc, text + CFields(s));
}

std::string CWaveInfo(halvik_session* s, char device, std::int32_t waveform) {
    // Zeros, because InfoText reads all seven values even when the call has failed and CResult is
    // about to drop the text.
    double interval = 0, scale = 0, offset = 0;
    std::int32_t count = 0, bits = 0, trigger = 0, blocks = 0;
    const std::int32_t rc = halvik_Session_DEV_GET_WAVEINFO(s, device, waveform, &interval, &count, &scale, &offset,
                                                            &bits, &trigger, &blocks);
    return CResult(s, rc, InfoText(interval, count, scale, offset, bits, trigger, blocks));
}

std::string CBlock(halvik_session* s, char device, std::int32_t waveform, std::int32_t block) {
    std::vector<std::int32_t> samples(kRoom);
    // Starts at 0, so that Samples reads nothing if the call fails without storing a count.
    std::int32_t count = 0;
    const std::int32_t rc =
        halvik_Session_DEV_GET_WAVEBLOCK32(s, device, waveform, block, samples.data(), kRoom, &count);
    return CResult(s, rc, Samples(samples.data(), count));
}

// Asks for the description first, both because halvik::Waveform carries it and because the number
// of blocks decides how large the sample buffer must be.
std::string CWaveform(halvik_session* s, char device, std::int32_t waveform) {
    double interval = 0, scale = 0, offset = 0;
    std::int32_t count = 0, bits = 0, trigger = 0, blocks = 0;
    std::int32_t rc = halvik_Session_DEV_GET_WAVEINFO(s, device, waveform, &interval, &count, &scale, &offset, &bits,
                                                      &trigger, &blocks);
    if (rc != RC_OK) return CResult(s, rc);
    // Room for kRoom samples per block, so two blocks give 2 * kRoom. The cast comes before the
    // multiplication, which is then done in size_t and not in 32 bits.
    std::vector<std::int32_t> samples(static_cast<std::size_t>(blocks) * kRoom);
    std::int32_t stored = 0;
    rc = halvik_Session_Get_WaveformData32(s, device, waveform, samples.data(),
                                           static_cast<std::int32_t>(samples.size()), &stored);
    // The description's count and the number of samples stored are both in the text, so a waveform
    // cut short differs even if its description is right.
    return CResult(
        s, rc, InfoText(interval, count, scale, offset, bits, trigger, blocks) + " " + Samples(samples.data(), stored));
}

// Three steps, each taken only if the one before succeeded: send, wait for the reply's length,
// copy the reply. If sending fails, length is still 0 and the buffer is a single byte.
std::string CRaw(halvik_session* s, const std::string& command) {
    std::int32_t rc = halvik_Session_SendCmd(s, command.data(), static_cast<std::int32_t>(command.size()));
    std::int32_t length = 0;
    if (rc == RC_OK) rc = halvik_Session_WaitCmdResp(s, &length);
    // One byte more than the reply, and the same size is passed to Get_Response, which leaves
    // space for a terminator; Copied then cuts the text to its real length.
    std::string reply(static_cast<std::size_t>(length) + 1, '\0');
    std::int32_t copied = 0;
    if (rc == RC_OK) halvik_Session_Get_Response(s, reply.data(), length + 1, &copied);
    return CResult(s, rc, Copied(reply, copied));
}

// ---- the C++ sides ------------------------------------------------------

template <typename S>
std::string CppResult(const std::error_code& ec, const S& s, const std::string& values) {
    // The counterpart of CResult, with the same "0 " for success.
    if (!ec) return "0 " + values;
    // Numbers are unique only within a category: a system error could have the same value as a
    // halvik code and pass the comparison. Naming the message makes such a row fail.
    if (ec.category() != halvik::category()) return "not a halvik code: " + ec.message();
    return std::to_string(ec.value()) + " " + s.last_error().server_text();
}

using CCall = std::function<std::string(halvik_session*, std::uint16_t)>;
using SyncCall = std::function<std::string(halvik::Session&, std::uint16_t)>;
using AsyncCall = std::function<std::string(halvik::asio::Session&, asio::io_context&, std::uint16_t)>;

// call(session, ec): the blocking form, giving the value.
template <typename Call>
SyncCall Sync(Call call) {
    // The port is not used, as connect is the only row that needs it. The call has to return
    // something for value to hold, so rows whose call has no value return None.
    return [call](halvik::Session& s, std::uint16_t) {
        std::error_code ec;
        const auto value = call(s, ec);
        return CppResult(ec, s, Text(value));
    };
}

// start(session, handler): the asynchronous form.
template <typename Value, typename Start>
AsyncCall Async(Start start) {
    // Value cannot be deduced from start, so each row names it; None is for operations that
    // complete with a code alone. Await runs the io_context until the handler has been called, so
    // the result is complete when CppResult reads the session's last error.
    return [start](halvik::asio::Session& s, asio::io_context& io, std::uint16_t) {
        const auto [ec, value] = Await<Value>(io, [&](auto handler) { start(s, std::move(handler)); });
        return CppResult(ec, s, Text(value));
    };
}

template <typename Function>
CCall C(Function function) {
    // Drops the port, so that functions taking just a session, such as CStatus, fit the type of
    // Row::c.
    return [function](halvik_session* s, std::uint16_t) { return function(s); };
}

// One call in its three forms. The name goes into failure messages, and the text from c is what
// the other two are measured against.
struct Row {
    const char* name;
    CCall c;
    SyncCall sync;
    AsyncCall async;
};

using halvik::Action;
using halvik::Selector;

// The order is part of the test. "connect" comes first because the other rows need its connection;
// the "next" rows depend on the event read before them; "status while DO runs" follows "DO"; the
// second SCRIPT RUN and SCRIPT SOURCE need a script that is running; and EXIT ends the table. A
// new row must leave the state that the rows below expect.
std::vector<Row> Rows() {
    using Devices = std::vector<halvik::Device>;
    using Logs = std::vector<halvik::Log>;
    using Samples32 = std::vector<std::int32_t>;
    // In the Sync lambdas the comma in "return s.reset(ec), None{}" makes the call first and then
    // returns None, which gives Sync a value to pass to Text.
    return {
        {"connect",
         [](halvik_session* s, std::uint16_t port) { return CResult(s, halvik_Session_Connect(s, "127.0.0.1", port)); },
         [](halvik::Session& s, std::uint16_t port) {
             // Written out without Sync, which would not pass the port on. The values are empty,
             // so success reads "0 " as on the C side.
             std::error_code ec;
             s.connect("127.0.0.1", port, ec);
             return CppResult(ec, s, "");
         },
         [](halvik::asio::Session& s, asio::io_context& io, std::uint16_t port) {
             // Await is used with its default value type, None, as connecting yields just a code.
             const auto result = Await(io, [&](auto h) { s.async_connect("127.0.0.1", port, std::move(h)); });
             return CppResult(result.first, s, "");
         }},
        {"status", C(CStatus), Sync([](auto& s, auto& ec) { return s.status(ec); }),
         Async<halvik::Status>([](auto& s, auto h) { s.async_status(std::move(h)); })},
        {"devices", C(CDevices), Sync([](auto& s, auto& ec) { return s.devices(ec); }),
         Async<Devices>([](auto& s, auto h) { s.async_devices(std::move(h)); })},
        {"logs", C([](halvik_session* s) { return CLogs(s, nullptr); }),
         Sync([](auto& s, auto& ec) { return s.logs("", ec); }),
         Async<Logs>([](auto& s, auto h) { s.async_logs("", std::move(h)); })},
        {"one log", C([](halvik_session* s) { return CLogs(s, "acquisition"); }),
         Sync([](auto& s, auto& ec) { return s.logs("acquisition", ec); }),
         Async<Logs>([](auto& s, auto h) { s.async_logs("acquisition", std::move(h)); })},
        {"no such log", C([](halvik_session* s) { return CLogs(s, "nosuch"); }),
         Sync([](auto& s, auto& ec) { return s.logs("nosuch", ec); }),
         Async<Logs>([](auto& s, auto h) { s.async_logs("nosuch", std::move(h)); })},
        {"first event", C([](halvik_session* s) { return CEvent(s, 'A', ES_FIRST); }),
         Sync([](auto& s, auto& ec) { return s.event('A', Selector::kFirst, ec); }),
         Async<halvik::Event>([](auto& s, auto h) { s.async_event('A', Selector::kFirst, std::move(h)); })},
        {"next event", C([](halvik_session* s) { return CEvent(s, 'A', ES_NEXT); }),
         Sync([](auto& s, auto& ec) { return s.event('A', Selector::kNext, ec); }),
         Async<halvik::Event>([](auto& s, auto h) { s.async_event('A', Selector::kNext, std::move(h)); })},
        {"last event", C([](halvik_session* s) { return CEvent(s, 'A', ES_LAST); }),
         Sync([](auto& s, auto& ec) { return s.event('A', Selector::kLast, ec); }),
         Async<halvik::Event>([](auto& s, auto h) { s.async_event('A', Selector::kLast, std::move(h)); })},
        {"past the last event (a warning)", C([](halvik_session* s) { return CEvent(s, 'A', ES_NEXT); }),
         Sync([](auto& s, auto& ec) { return s.event('A', Selector::kNext, ec); }),
         Async<halvik::Event>([](auto& s, auto h) { s.async_event('A', Selector::kNext, std::move(h)); })},
        {"event without a wave", C([](halvik_session* s) { return CEvent(s, 'T', ES_FIRST); }),
         Sync([](auto& s, auto& ec) { return s.event('T', Selector::kFirst, ec); }),
         Async<halvik::Event>([](auto& s, auto h) { s.async_event('T', Selector::kFirst, std::move(h)); })},
        {"no such device (an error)", C([](halvik_session* s) { return CEvent(s, 'Z', ES_FIRST); }),
         Sync([](auto& s, auto& ec) { return s.event('Z', Selector::kFirst, ec); }),
         Async<halvik::Event>([](auto& s, auto h) { s.async_event('Z', Selector::kFirst, std::move(h)); })},
        {"wave info", C([](halvik_session* s) { return CWaveInfo(s, 'A', 1); }),
         Sync([](auto& s, auto& ec) { return s.wave_info('A', 1, ec); }),
         Async<halvik::WaveInfo>([](auto& s, auto h) { s.async_wave_info('A', 1, std::move(h)); })},
        {"block", C([](halvik_session* s) { return CBlock(s, 'A', 1, 2); }),
         Sync([](auto& s, auto& ec) { return s.block('A', 1, 2, ec); }),
         Async<Samples32>([](auto& s, auto h) { s.async_block('A', 1, 2, std::move(h)); })},
        {"24-bit waveform", C([](halvik_session* s) { return CWaveform(s, 'T', 1); }),
         Sync([](auto& s, auto& ec) { return s.waveform('T', 1, ec); }),
         Async<halvik::Waveform>([](auto& s, auto h) { s.async_waveform('T', 1, std::move(h)); })},
        {"8-bit waveform", C([](halvik_session* s) { return CWaveform(s, 'B', 3); }),
         Sync([](auto& s, auto& ec) { return s.waveform('B', 3, ec); }),
         Async<halvik::Waveform>([](auto& s, auto h) { s.async_waveform('B', 3, std::move(h)); })},
        {"no such waveform", C([](halvik_session* s) { return CWaveform(s, 'A', 9); }),
         Sync([](auto& s, auto& ec) { return s.waveform('A', 9, ec); }),
         Async<halvik::Waveform>([](auto& s, auto h) { s.async_waveform('A', 9, std::move(h)); })},
        {"DO", C([](halvik_session* s) { return CResult(s, halvik_Session_DO(s, "MEASURE 3")); }),
         Sync([](auto& s, auto& ec) { return s.do_command("MEASURE 3", ec), None{}; }),
         Async<None>([](auto& s, auto h) { s.async_do_command("MEASURE 3", std::move(h)); })},
        {"status while DO runs", C(CStatus), Sync([](auto& s, auto& ec) { return s.status(ec); }),
         Async<halvik::Status>([](auto& s, auto h) { s.async_status(std::move(h)); })},
        {"FILE OPEN", C([](halvik_session* s) { return CResult(s, halvik_Session_FILE_OPEN(s, "run-7.dat")); }),
         Sync([](auto& s, auto& ec) { return s.file_open("run-7.dat", ec), None{}; }),
         Async<None>([](auto& s, auto h) { s.async_file_open("run-7.dat", std::move(h)); })},
        {"SCRIPT RUN", C([](halvik_session* s) { return CResult(s, halvik_Session_SCRIPT_Ctrl(s, SA_RUN)); }),
         Sync([](auto& s, auto& ec) { return s.script(Action::kRun, ec), None{}; }),
         Async<None>([](auto& s, auto h) { s.async_script(Action::kRun, std::move(h)); })},
        {"SCRIPT RUN again (a warning)",
         C([](halvik_session* s) { return CResult(s, halvik_Session_SCRIPT_Ctrl(s, SA_RUN)); }),
         Sync([](auto& s, auto& ec) { return s.script(Action::kRun, ec), None{}; }),
         Async<None>([](auto& s, auto h) { s.async_script(Action::kRun, std::move(h)); })},
        {"SCRIPT SOURCE while running (an error)",
         C([](halvik_session* s) { return CResult(s, halvik_Session_SCRIPT_SOURCE(s, "other.dsc")); }),
         Sync([](auto& s, auto& ec) { return s.script_source("other.dsc", ec), None{}; }),
         Async<None>([](auto& s, auto h) { s.async_script_source("other.dsc", std::move(h)); })},
        {"SCRIPT END", C([](halvik_session* s) { return CResult(s, halvik_Session_SCRIPT_Ctrl(s, SA_END)); }),
         Sync([](auto& s, auto& ec) { return s.script(Action::kEnd, ec), None{}; }),
         Async<None>([](auto& s, auto h) { s.async_script(Action::kEnd, std::move(h)); })},
        {"raw", C([](halvik_session* s) { return CRaw(s, "GET STATUS"); }),
         Sync([](auto& s, auto& ec) { return s.raw("GET STATUS", ec); }),
         Async<std::string>([](auto& s, auto h) { s.async_raw("GET STATUS", std::move(h)); })},
        {"RESET", C([](halvik_session* s) { return CResult(s, halvik_Session_RESET(s)); }),
         Sync([](auto& s, auto& ec) { return s.reset(ec), None{}; }),
         Async<None>([](auto& s, auto h) { s.async_reset(std::move(h)); })},
        {"EXIT", C([](halvik_session* s) { return CResult(s, halvik_Session_EXIT(s)); }),
         Sync([](auto& s, auto& ec) { return s.exit(ec), None{}; }),
         Async<None>([](auto& s, auto h) { s.async_exit(std::move(h)); })},
    };
}

TEST(CppCalls, GiveWhatTheCCallsGive) {
    tools_test::SimProcess c_sim, sync_sim, async_sim;
    // The simulators are declared before the sessions, and io before the session built on it, so
    // they are destroyed after them.
    halvik::testing::Session c;
    halvik::Session sync;
    asio::io_context io;
    halvik::asio::Session async(io);
    // The sessions are created outside the loop, so the connection made by the first row, and what
    // later rows change, carry on to the end.
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        const std::string expected = row.c(c, static_cast<std::uint16_t>(c_sim.Port()));
        // EXPECT and not ASSERT: a row that differs is reported under its name, and the rest of
        // the table still runs.
        EXPECT_EQ(row.sync(sync, static_cast<std::uint16_t>(sync_sim.Port())), expected);
        EXPECT_EQ(row.async(async, io, static_cast<std::uint16_t>(async_sim.Port())), expected);
    }
}

// The event's time as a point on the system clock, whole seconds as UTC;
// parts out of range carry over as timegm() does.
TEST(CppCalls, EventTimesReadAsUtc) {
    // Gives the bare count since the epoch, so the cases can be written as plain numbers of
    // seconds.
    const auto at = [](std::array<std::int32_t, 6> parts) {
        return halvik::detail::EventJob::CivilTime(parts).time_since_epoch().count();
    };
    // 19860 days from 1970 to this date make 1715904000 seconds; 14:03:12 adds 50592.
    EXPECT_EQ(at({2024, 5, 17, 14, 3, 12}), 1715954592);
    EXPECT_EQ(at({1970, 1, 1, 0, 0, 0}), 0);
    // Month 13 of 2024 is January 2025, which is 20089 days of 86400 seconds.
    EXPECT_EQ(at({2024, 13, 1, 0, 0, 0}), 1735689600);  // 2025-01-01
    // One second before the epoch has to be -1, so days before 1970 must count downwards while the
    // time of day still counts up.
    EXPECT_EQ(at({1969, 12, 31, 23, 59, 59}), -1);
    // Hour 24 carries into the next day, and 2000 is a leap year although it is divisible by 100.
    // Were it not taken as one, 29 February would already be 1 March and the left side a day too
    // late.
    EXPECT_EQ(at({2000, 2, 29, 24, 0, 0}), at({2000, 3, 1, 0, 0, 0}));

    // The rest checks that a real reply goes through the same conversion, using an event from the
    // simulator.
    tools_test::SimProcess sim;
    halvik::Session s;
    s.connect("127.0.0.1", static_cast<std::uint16_t>(sim.Port()));
    const halvik::Event event = s.event('A', Selector::kFirst);
    // ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(event.time.has_value());
    // The same second as in the first case above, so the parts read from the reply and the time
    // point made from them agree.
    EXPECT_EQ(event.time->time.time_since_epoch().count(), 1715954592);
    EXPECT_EQ(event.field("level"), "0.250 V");
    // The beginning of a name is not enough to find a field; the answer is then an empty optional
    // and not an empty text.
    EXPECT_FALSE(event.field("LEVE").has_value());
}

}  // namespace
}  // namespace cpp_test
