// halvik.hpp — the C++ interface: header-only, C++17 or later, over the
// session interface of halvik_session.h. Nothing of it crosses into the
// library but the C calls, so it works with any compiler a host uses,
// against libhalvik.so or the Windows DLL alike.
//
//     halvik::Session s;
//     s.set_timeout(std::chrono::milliseconds(500));
//     s.connect("127.0.0.1", 6340);
//     const halvik::Status status = s.status();
//     for (const halvik::Device& d : s.devices()) std::cout << d.id << ' ' << d.name() << '\n';
//     const halvik::Waveform w = s.waveform('T', 1);   // every sample at full width
//
// Errors. Every call that fails throws halvik::Error, a std::system_error
// whose code() is the library's result code in halvik::category(), or one
// of its kinds: TimeoutError, ConnectionError, ServerError, ServerWarning,
// ProtocolError. Each such call has a twin taking a std::error_code& last,
// which throws none of them and returns what the call stored (nothing, or
// the samples of the blocks that came, for the waveform calls); the session's
// last_error() then tells the rest. Codes compare with halvik::Code values
// (ec == halvik::Code::kTimeout) and with the kinds (ec == halvik::Kind::kProtocol).
//
// Texts are std::string holding the bytes as the server sent them. A text
// a call sends must hold no NUL byte (C would cut it there): such a text
// gives RC_ILLEGAL_CHARACTER and nothing is sent; raw() sends NULs as they are.
//
// Hooks. on_trace() and on_progress() take std::function, kept by the
// session. They run inside the library's call; an exception a hook throws
// never enters the library: it is kept, the hook is not called again within
// that call, and the exception is thrown again once the call has returned,
// from the wrapper's call (the throwing and the error_code forms alike).
//
// One call at a time per session, as in C; a session may move between
// threads between calls. See docs/cpp.md for the whole interface.
#ifndef HALVIK_HPP
#define HALVIK_HPP

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 201703L
#error "halvik.hpp needs C++17 or later"
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "halvik_session.h"

namespace halvik {

// ==== Result codes, their kinds and the error classes ===================

// The library's result codes (enum halvik_result_code, and HALVIK_RC_IN_PROGRESS).
enum class Code : std::int32_t {
    kOk = RC_OK,
    kTimeout = RC_TIMEOUT,
    kNotConnected = RC_NOT_CONNECTED,
    kSocketError = RC_SOCKET_ERROR,
    kBadParameter = RC_BAD_PARAMETER,
    kUnknownFormat = RC_UNKNOWN_FORMAT,
    kBadOkResponse = RC_BAD_OK_RESPONSE,
    kNoCommandName = RC_NO_COMMAND_NAME,
    kServerError = RC_SERVER_ERROR,
    kServerWarning = RC_SERVER_WARNING,
    kCommandMismatch = RC_COMMAND_MISMATCH,
    kInvalidRequest = RC_INVALID_REQUEST,
    kNotFound = RC_NOT_FOUND,
    kSampleCountMismatch = RC_SAMPLE_COUNT_MISMATCH,
    kBadSampleData = RC_BAD_SAMPLE_DATA,
    kChecksumMismatch = RC_CHECKSUM_MISMATCH,
    kIllegalCharacter = RC_ILLEGAL_CHARACTER,
    kOutOfMemory = RC_OUT_OF_MEMORY,
    kUnexpected = RC_UNEXPECTED,
    kResponseTooLarge = RC_RESPONSE_TOO_LARGE,
    kInProgress = HALVIK_RC_IN_PROGRESS
};

// The kinds of failure a host tells apart: error conditions that codes of
// halvik::category() compare equal to. Other codes (a bad argument, no
// memory) are of no kind.
enum class Kind {
    kTimeout = 1,    // RC_TIMEOUT: no reply in time
    kConnection,     // RC_SOCKET_ERROR, RC_NOT_CONNECTED
    kServerError,    // RC_SERVER_ERROR
    kServerWarning,  // RC_SERVER_WARNING
    kProtocol        // a reply not as it should be: mismatch, format, checksum, sample data, size
};

namespace detail {

inline int KindOf(int code) noexcept {
    switch (code) {
        case RC_TIMEOUT:
            return static_cast<int>(Kind::kTimeout);
        case RC_NOT_CONNECTED:
        case RC_SOCKET_ERROR:
            return static_cast<int>(Kind::kConnection);
        case RC_SERVER_ERROR:
            return static_cast<int>(Kind::kServerError);
        case RC_SERVER_WARNING:
            return static_cast<int>(Kind::kServerWarning);
        case RC_UNKNOWN_FORMAT:
        case RC_BAD_OK_RESPONSE:
        case RC_NO_COMMAND_NAME:
        case RC_COMMAND_MISMATCH:
        case RC_INVALID_REQUEST:
        case RC_NOT_FOUND:
        case RC_SAMPLE_COUNT_MISMATCH:
        case RC_BAD_SAMPLE_DATA:
        case RC_CHECKSUM_MISMATCH:
        case RC_RESPONSE_TOO_LARGE:
            return static_cast<int>(Kind::kProtocol);
        default:
            return 0;
    }
}

class KindCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "halvik.kind"; }
    std::string message(int kind) const override {
        static const char* const kNames[] = {"no kind",      "timeout",        "connection",
                                             "server error", "server warning", "protocol"};
        return kind >= 0 && kind <= static_cast<int>(Kind::kProtocol) ? kNames[kind] : "unknown kind";
    }
};

}  // namespace detail

inline const std::error_category& kind_category() noexcept {
    static const detail::KindCategory category;
    return category;
}

namespace detail {

class CodeCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "halvik"; }
    // The library's own message; it has none for a call in progress.
    std::string message(int code) const override {
        if (code == HALVIK_RC_IN_PROGRESS) return "Call in progress";
        char text[128];
        const std::int32_t length = halvik_Get_FuncErrorMsg(code, text, sizeof text, nullptr);
        return std::string(text, length >= 0 ? static_cast<std::size_t>(length) : sizeof text);
    }
    std::error_condition default_error_condition(int code) const noexcept override {
        const int kind = KindOf(code);
        return kind != 0 ? std::error_condition(kind, kind_category()) : std::error_condition(code, *this);
    }
};

}  // namespace detail

// The category of the library's result codes; messages from halvik_Get_FuncErrorMsg.
inline const std::error_category& category() noexcept {
    static const detail::CodeCategory category;
    return category;
}

inline std::error_code make_error_code(Code code) noexcept {
    return std::error_code(static_cast<int>(code), category());
}
inline std::error_condition make_error_condition(Kind kind) noexcept {
    return std::error_condition(static_cast<int>(kind), kind_category());
}

}  // namespace halvik

template <>
struct std::is_error_code_enum<halvik::Code> : std::true_type {};
template <>
struct std::is_error_condition_enum<halvik::Kind> : std::true_type {};

namespace halvik {

// A failed call: the result code, the operating system's error behind it,
// the session's own words for it (halvik_Session_LastError) and the text of
// the server's ERROR or WARNING reply when it sent one. what() is the cause
// and the code's message.
class Error : public std::system_error {
public:
    Error(std::error_code code, std::int32_t os_error, std::string cause, std::string server_text = {})
        : std::system_error(code, cause.empty() ? "halvik" : cause),
          details_(std::make_shared<const Details>(Details{os_error, std::move(cause), std::move(server_text)})) {}

    std::int32_t os_error() const noexcept { return details_->os_error; }
    const std::string& cause() const noexcept { return details_->cause; }
    const std::string& server_text() const noexcept { return details_->server_text; }

private:
    // Shared, so that copying the exception never throws.
    struct Details {
        std::int32_t os_error;
        std::string cause;
        std::string server_text;
    };
    std::shared_ptr<const Details> details_;
};

// The kinds a host catches apart.
class TimeoutError : public Error {
public:
    using Error::Error;
    explicit TimeoutError(const Error& error) : Error(error) {}
};
class ConnectionError : public Error {
public:
    using Error::Error;
    explicit ConnectionError(const Error& error) : Error(error) {}
};
class ServerError : public Error {
public:
    using Error::Error;
    explicit ServerError(const Error& error) : Error(error) {}
};
class ServerWarning : public Error {
public:
    using Error::Error;
    explicit ServerWarning(const Error& error) : Error(error) {}
};
class ProtocolError : public Error {
public:
    using Error::Error;
    explicit ProtocolError(const Error& error) : Error(error) {}
};

// Throws the error as the class of its kind.
[[noreturn]] inline void throw_error(const Error& error) {
    switch (static_cast<Kind>(detail::KindOf(error.code().category() == category() ? error.code().value() : 0))) {
        case Kind::kTimeout:
            throw TimeoutError(error);
        case Kind::kConnection:
            throw ConnectionError(error);
        case Kind::kServerError:
            throw ServerError(error);
        case Kind::kServerWarning:
            throw ServerWarning(error);
        case Kind::kProtocol:
            throw ProtocolError(error);
    }
    throw error;
}

// ==== What the calls return ==============================================

// A run state of a status reply; kUnknown when absent or not a known word.
enum class RunState : std::int32_t {
    kUnknown = -1,
    kStop = RS_STOP,
    kRun = RS_RUN,
    kPause = RS_PAUSE,
    kIdle = RS_IDLE,
    kError = RS_ERROR
};

// Which event to move to, relative to the server's current one.
enum class Selector : std::int32_t {
    kFirst = ES_FIRST,
    kLast = ES_LAST,
    kNext = ES_NEXT,
    kPrev = ES_PREV,
    kCurrent = ES_CURRENT
};

// What SCRIPT control asks of the server's script.
enum class Action : std::int32_t { kEnd = SA_END, kPause = SA_PAUSE, kResume = SA_RESUME, kRun = SA_RUN };

struct Status {
    RunState script = RunState::kUnknown;
    RunState doing = RunState::kUnknown;  // the DO command's state
};

// One entry of the device list.
struct Device {
    std::int32_t number = 0;  // the entry's number in the server's list
    char id = '\0';           // the identifier the device calls take; '\0' when the entry has none
    std::string text;         // the whole entry, such as "digitizer-1:A:4-channel recorder"

    // The text before the first colon; the whole text when it has none.
    std::string name() const { return text.substr(0, text.find(':')); }
    // The text after the second colon; empty when there is none.
    std::string description() const {
        const std::size_t first = text.find(':');
        const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
        return second == std::string::npos ? std::string() : text.substr(second + 1);
    }
};

// One log: its entry text and its contents, lines joined by CR LF.
struct Log {
    std::int32_t number = 0;
    std::string text;
    std::string contents;

    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        for (std::size_t start = 0; !contents.empty();) {
            const std::size_t end = contents.find("\r\n", start);
            lines.push_back(contents.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 2;
        }
        return lines;
    }
};

// Whole seconds on the system clock (std::chrono::sys_seconds).
using Seconds = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

// An event's TIME= line.
struct EventTime {
    // Year, month, day, hour, minute, second as the server sent them.
    std::array<std::int32_t, 6> parts{};
    double fraction = 0.0;  // the sub-second part
    // The six parts read as UTC (the reply names no zone); parts out of
    // their range carry over as in timegm(): month 13 is January of the next year.
    Seconds time{};
};

// An event's WAVE= line: for durvex-sim the waveform's number and a sample in it.
struct WaveRef {
    std::int32_t waveform = 0;
    std::int32_t position = 0;
};

// A named field of an event: a ">name=value" line.
struct Field {
    std::string name;
    std::string value;
};

struct Event {
    char device = '\0';
    std::int32_t number = -1;
    std::optional<std::int32_t> type;  // none when the reply has no TYPE= line
    std::string type_text;             // the type's text after its number
    std::optional<EventTime> time;
    std::optional<WaveRef> wave;
    // The fields in reply order. Values are looked up by name, letter case
    // ignored, as the library does: of fields whose names repeat, the first
    // is kept.
    std::vector<Field> fields;

    // The value of the field of that name (letter case ignored); none when there is none.
    std::optional<std::string_view> field(std::string_view name) const {
        for (const Field& f : fields) {
            if (f.name.size() == name.size() &&
                std::equal(name.begin(), name.end(), f.name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                })) {
                return std::string_view(f.value);
            }
        }
        return std::nullopt;
    }
};

// A waveform's description. The library gives the INFO= values no meaning;
// their names are what servers such as durvex-sim send there.
struct WaveInfo {
    double sample_interval = 0.0;  // seconds from one sample to the next
    std::int32_t sample_count = 0;
    double scale = 0.0;   // physical units per count
    double offset = 0.0;  // the physical value of count 0
    std::int32_t bits = 0;
    std::int32_t trigger = 0;  // the trigger sample
    std::int32_t blocks = 0;   // blocks, numbered from 1
};

struct Waveform {
    WaveInfo info;
    std::vector<std::int32_t> samples;  // every sample whole, whatever its width

    // offset + scale x count for each sample.
    std::vector<double> scaled() const {
        std::vector<double> values(samples.size());
        std::transform(samples.begin(), samples.end(), values.begin(),
                       [this](std::int32_t count) { return info.offset + info.scale * count; });
        return values;
    }
    // Time of sample i after the first.
    std::chrono::duration<double> time_of(std::size_t i) const {
        return std::chrono::duration<double>(static_cast<double>(i) * info.sample_interval);
    }
};

enum class TraceKind : std::int32_t {
    kSent = HALVIK_TRACE_SENT,          // a whole frame sent: STX ... ETX
    kReceived = HALVIK_TRACE_RECEIVED,  // a whole reply frame
    kConnect = HALVIK_TRACE_CONNECT,
    kDisconnect = HALVIK_TRACE_DISCONNECT,
    kTimeout = HALVIK_TRACE_TIMEOUT,
    kPartial = HALVIK_TRACE_PARTIAL  // an exchange failed: the bytes so far
};

// One trace call: the frame or the event's text, valid during the hook only.
struct Trace {
    TraceKind kind;
    std::chrono::microseconds time;  // on a monotonic clock
    std::string_view bytes;
};

// After each block of a whole waveform.
struct Progress {
    std::int32_t blocks_done;
    std::int32_t blocks;
    std::int32_t samples_stored;
};

namespace detail {

// No text of a reply is longer than the reply: buffers of this size never cut.
constexpr std::int32_t kReplyRoom = HALVIK_RESPONSE_LIMIT;
constexpr const char* kClosedSuffix = "; connection closed";

// How a call ended: its code and, when it failed, why.
struct Outcome {
    std::int32_t code = RC_OK;
    std::int32_t os_error = 0;
    std::string cause;
    std::string server_text;
};

inline Outcome Refusal(std::int32_t code, std::string cause) {
    Outcome outcome;
    outcome.code = code;
    outcome.cause = std::move(cause);
    return outcome;
}

inline std::error_code ToErrorCode(std::int32_t code) noexcept {
    return code == RC_OK ? std::error_code() : std::error_code(code, category());
}

inline Error ToError(const Outcome& outcome) {
    return Error(ToErrorCode(outcome.code), outcome.os_error, outcome.cause, outcome.server_text);
}

// Copies a text by the bounded copy into a buffer of kReplyRoom.
template <typename Copy>
std::int32_t BoundedText(std::string& text, Copy copy) {
    text.assign(static_cast<std::size_t>(kReplyRoom), '\0');
    std::int32_t length = 0;
    const std::int32_t rc = copy(&text[0], kReplyRoom, &length);
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return rc;
}

// Copies a text by the terminated copy (a NUL always follows it).
template <typename Copy>
std::int32_t TerminatedText(std::string& text, Copy copy) {
    text.assign(static_cast<std::size_t>(kReplyRoom) + 1, '\0');
    std::int32_t copied = 0;
    const std::int32_t rc = copy(&text[0], kReplyRoom, &copied);
    text.resize(rc == RC_OK && copied > 0 ? static_cast<std::size_t>(copied) : 0);
    return rc;
}

// Why the call that gave `code` failed, read at once, before another call.
inline Outcome Finished(halvik_session* s, std::int32_t code) {
    Outcome outcome;
    outcome.code = code;
    if (code == RC_OK) return outcome;
    char text[512];
    std::int32_t length = 0;
    halvik_Session_LastError(s, &outcome.os_error, text, sizeof text, &length);
    outcome.cause.assign(text, length >= 0 ? static_cast<std::size_t>(length) : sizeof text);
    if (code == RC_SERVER_ERROR || code == RC_SERVER_WARNING) {
        BoundedText(outcome.server_text, [&](char* b, std::int32_t n, std::int32_t* l) {
            return code == RC_SERVER_ERROR ? halvik_Session_Get_ERROR_Msg(s, b, n, l)
                                           : halvik_Session_Get_WARNING_Msg(s, b, n, l);
        });
    }
    return outcome;
}

// A call that failed after its command went out may leave reply bytes
// behind that would answer the next one: the connection goes.
inline void CloseAfter(halvik_session* s, Outcome& outcome) {
    halvik_Session_Disconnect(s);
    const std::size_t n = std::char_traits<char>::length(kClosedSuffix);
    if (outcome.cause.size() < n || outcome.cause.compare(outcome.cause.size() - n, n, kClosedSuffix) != 0) {
        outcome.cause += kClosedSuffix;
    }
}

// ---- hooks ----------------------------------------------------------------

// What the session keeps for its hooks, at a fixed place for the library's
// user pointer. An exception a hook throws waits here for the call to return.
struct Hooks {
    std::function<void(const Trace&)> trace;
    std::function<void(const Progress&)> progress;
    std::exception_ptr thrown;
    std::atomic<bool> off{false};  // set when the session is gone

    void Rethrow() {
        if (thrown) std::rethrow_exception(std::exchange(thrown, nullptr));
    }
};

inline void HALVIK_CALL TraceThunk(void* user, std::int32_t direction, std::int64_t time_us, const char* bytes,
                                   std::int32_t length) noexcept {
    Hooks& hooks = *static_cast<Hooks*>(user);
    if (hooks.thrown || !hooks.trace || hooks.off) return;
    try {
        hooks.trace(Trace{static_cast<TraceKind>(direction), std::chrono::microseconds(time_us),
                          std::string_view(bytes, length > 0 ? static_cast<std::size_t>(length) : 0)});
    } catch (...) {
        hooks.thrown = std::current_exception();
    }
}

inline void HALVIK_CALL ProgressThunk(void* user, std::int32_t blocks_done, std::int32_t blocks,
                                      std::int32_t samples_stored) noexcept {
    Hooks& hooks = *static_cast<Hooks*>(user);
    if (hooks.thrown || !hooks.progress || hooks.off) return;
    try {
        hooks.progress(Progress{blocks_done, blocks, samples_stored});
    } catch (...) {
        hooks.thrown = std::current_exception();
    }
}

inline void InstallHooks(halvik_session* s, Hooks& hooks) {
    halvik_Session_SetTrace(s, hooks.trace ? TraceThunk : nullptr, &hooks);
    halvik_Session_SetProgress(s, hooks.progress ? ProgressThunk : nullptr, &hooks);
}

// ---- the calls, as jobs ---------------------------------------------------
//
// A job is one wrapped call: Call() makes its current C call (made again,
// with the same arguments, while it is in progress); Next() takes the
// outcome of a finished one, reads what it left, and says whether another
// C call follows; Take() gives the value. Blocking and Asio sessions run
// the same jobs, so they give the same values.

struct None {};

template <typename Job>
using ValueOf = std::decay_t<decltype(std::declval<Job&>().Take())>;

struct Job {
    Outcome refusal;  // set when the wrapper refuses the arguments: nothing is sent

    bool Next(halvik_session*, Outcome&) { return false; }
    None Take() { return {}; }

    void RefuseNul(const std::string& text, const char* what) {
        if (text.find('\0') != std::string::npos) {
            refusal = Refusal(RC_ILLEGAL_CHARACTER, std::string(what) + " holds a NUL byte: nothing sent");
        }
    }
};

inline std::int32_t DeviceCode(char device) { return static_cast<unsigned char>(device); }

struct ConnectJob : Job {
    const char* Name() const { return "connect"; }
    ConnectJob(std::string h, std::uint16_t p) : host(std::move(h)), port(p) { RefuseNul(host, "the host"); }
    std::int32_t Call(halvik_session* s) { return halvik_Session_Connect(s, host.c_str(), port); }
    std::string host;
    std::int32_t port;
};

struct StatusJob : Job {
    const char* Name() const { return "GET STATUS"; }
    std::int32_t Call(halvik_session* s) { return halvik_Session_GET_STATUS(s, &script, &doing); }
    Status Take() const { return {static_cast<RunState>(script), static_cast<RunState>(doing)}; }
    std::int32_t script = -1;
    std::int32_t doing = -1;
};

// Entries numbered from 1 or from 0, as the server does: up to `count` of
// them, and no more than a reply can hold. read(n, &found) gives entry n.
template <typename Read>
std::int32_t Numbered(std::int32_t count, Read read) {
    std::int32_t taken = 0;
    for (std::int32_t n = 0; n <= std::min(count, kReplyRoom) && taken < count; ++n) {
        bool found = false;
        const std::int32_t rc = read(n, &found);
        if (rc != RC_OK) return rc;
        taken += found ? 1 : 0;
    }
    return RC_OK;
}

struct DevicesJob : Job {
    const char* Name() const { return "GET DEVICES"; }
    std::int32_t Call(halvik_session* s) { return halvik_Session_GET_DEVICES(s, &count); }
    bool Next(halvik_session* s, Outcome& outcome) {
        if (outcome.code != RC_OK) return false;
        std::string text;
        const std::int32_t rc = Numbered(count, [&](std::int32_t n, bool* found) -> std::int32_t {
            std::int32_t id = 0;
            const std::int32_t got = BoundedText(text, [&](char* b, std::int32_t size, std::int32_t* l) {
                return halvik_Session_Get_DeviceInfo(s, n, &id, b, size, l);
            });
            if (got == RC_NOT_FOUND) return RC_OK;
            if (got != RC_OK && got != RC_UNKNOWN_FORMAT) return got;  // an entry without an identifier is kept
            devices.push_back(Device{n, static_cast<char>(id), text});
            *found = true;
            return RC_OK;
        });
        if (rc != RC_OK) outcome = Finished(s, rc);
        return false;
    }
    std::vector<Device> Take() { return std::move(devices); }
    std::int32_t count = 0;
    std::vector<Device> devices;
};

struct LogsJob : Job {
    const char* Name() const { return "GET LOG"; }
    explicit LogsJob(std::string f) : filter(std::move(f)) { RefuseNul(filter, "the log filter"); }
    std::int32_t Call(halvik_session* s) {
        return halvik_Session_GET_LOG(s, filter.empty() ? nullptr : filter.c_str(), &count);
    }
    bool Next(halvik_session* s, Outcome& outcome) {
        if (outcome.code != RC_OK) return false;
        const std::int32_t rc = Numbered(count, [&](std::int32_t n, bool* found) -> std::int32_t {
            Log log;
            log.number = n;
            std::int32_t contents_length = 0;
            std::int32_t got = BoundedText(log.text, [&](char* b, std::int32_t size, std::int32_t* l) {
                return halvik_Session_Get_LogInfo(s, n, b, size, &contents_length, l);
            });
            if (got == RC_NOT_FOUND) return RC_OK;
            if (got == RC_OK) {
                got = BoundedText(log.contents, [&](char* b, std::int32_t size, std::int32_t* l) {
                    return halvik_Session_Get_LogContents(s, n, b, size, l);
                });
            }
            if (got != RC_OK) return got;
            logs.push_back(std::move(log));
            *found = true;
            return RC_OK;
        });
        if (rc != RC_OK) outcome = Finished(s, rc);
        return false;
    }
    std::vector<Log> Take() { return std::move(logs); }
    std::string filter;
    std::int32_t count = 0;
    std::vector<Log> logs;
};

inline std::string Lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct EventJob : Job {
    const char* Name() const { return "DEV GET EVENT"; }
    EventJob(char d, Selector selector) : device(d), which(static_cast<std::int32_t>(selector)) {
        type_text.assign(static_cast<std::size_t>(kReplyRoom), '\0');
    }
    std::int32_t Call(halvik_session* s) {
        return halvik_Session_DEV_GET_EVENT(s, DeviceCode(device), which, &number, &type, &type_text[0], kReplyRoom,
                                            &type_length);
    }
    bool Next(halvik_session* s, Outcome& outcome) {
        if (outcome.code != RC_OK) return false;
        event.device = device;
        event.number = number;
        if (type != -1) event.type = type;
        type_text.resize(type != -1 && type_length > 0 ? static_cast<std::size_t>(type_length) : 0);
        event.type_text = std::move(type_text);
        std::int32_t rc = ReadTime(s);
        if (rc == RC_OK) rc = ReadWave(s);
        if (rc == RC_OK) rc = ReadFields(s);
        if (rc != RC_OK) outcome = Finished(s, rc);
        return false;
    }
    Event Take() { return std::move(event); }

    std::int32_t ReadTime(halvik_session* s) {
        EventTime t;
        std::array<std::int32_t, 6>& p = t.parts;
        const std::int32_t rc = halvik_Session_Get_EventTime(s, &p[0], &p[1], &p[2], &p[3], &p[4], &p[5], &t.fraction);
        if (rc == RC_NOT_FOUND) return RC_OK;
        if (rc != RC_OK) return rc;
        t.time = CivilTime(p);
        event.time = t;
        return RC_OK;
    }
    std::int32_t ReadWave(halvik_session* s) {
        WaveRef wave;
        const std::int32_t rc = halvik_Session_Get_EventWaveInfo(s, &wave.waveform, &wave.position);
        if (rc == RC_NOT_FOUND) return RC_OK;
        if (rc == RC_OK) event.wave = wave;
        return rc;
    }
    std::int32_t ReadFields(halvik_session* s) {
        std::int32_t count = 0;
        std::int32_t rc = halvik_Session_Get_EventNumFields(s, &count);
        std::set<std::string> seen;
        for (std::int32_t i = 1; rc == RC_OK && i <= count; ++i) {
            Field field;
            rc = TerminatedText(field.name, [&](char* b, std::int32_t m, std::int32_t* c) {
                return halvik_Session_Get_EventFieldName(s, i, b, m, c);
            });
            if (rc != RC_OK || !seen.insert(Lowered(field.name)).second) continue;
            // "name=" matches that field alone; a field without '=' has no value.
            const std::string key = field.name + "=";
            rc = TerminatedText(field.value, [&](char* b, std::int32_t m, std::int32_t* c) {
                return halvik_Session_Get_EventFieldValue(s, key.c_str(), b, m, c);
            });
            if (rc == RC_NOT_FOUND) rc = RC_OK;
            event.fields.push_back(std::move(field));
        }
        return rc;
    }

    // Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
    static std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
        year -= month <= 2 ? 1 : 0;
        const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
        const std::int64_t year_of_era = year - era * 400;
        const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
        return era * 146097 + year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year - 719468;
    }
    static Seconds CivilTime(const std::array<std::int32_t, 6>& p) {
        const std::int64_t months = std::int64_t{p[0]} * 12 + (std::int64_t{p[1]} - 1);
        const std::int64_t year = (months >= 0 ? months : months - 11) / 12;
        const std::int64_t days = DaysFromCivil(year, months - year * 12 + 1, 1) + (std::int64_t{p[2]} - 1);
        return Seconds(std::chrono::seconds(days * 86400 + std::int64_t{p[3]} * 3600 + std::int64_t{p[4]} * 60 + p[5]));
    }

    char device;
    std::int32_t which;
    std::int32_t number = -1;
    std::int32_t type = -1;
    std::string type_text;
    std::int32_t type_length = 0;
    Event event;
};

struct WaveInfoJob : Job {
    const char* Name() const { return "DEV GET WAVEINFO"; }
    WaveInfoJob(char d, std::int32_t w) : device(d), waveform(w) {}
    std::int32_t Call(halvik_session* s) {
        return halvik_Session_DEV_GET_WAVEINFO(s, DeviceCode(device), waveform, &info.sample_interval,
                                               &info.sample_count, &info.scale, &info.offset, &info.bits, &info.trigger,
                                               &info.blocks);
    }
    WaveInfo Take() const { return info; }
    char device;
    std::int32_t waveform;
    WaveInfo info;
};

struct BlockJob : Job {
    const char* Name() const { return "DEV GET WAVEBLOCK"; }
    // A block holds fewer samples than its reply has bytes.
    BlockJob(char d, std::int32_t w, std::int32_t b)
        : device(d), waveform(w), block(b), samples(static_cast<std::size_t>(kReplyRoom)) {}
    std::int32_t Call(halvik_session* s) {
        return halvik_Session_DEV_GET_WAVEBLOCK32(s, DeviceCode(device), waveform, block, samples.data(), kReplyRoom,
                                                  &count);
    }
    // The samples stored, on failure too (those before a bad one, all of a bad checksum).
    bool Next(halvik_session*, Outcome&) {
        samples.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        return false;
    }
    std::vector<std::int32_t> Take() { return std::move(samples); }
    char device;
    std::int32_t waveform;
    std::int32_t block;
    std::vector<std::int32_t> samples;
    std::int32_t count = 0;
};

// The description, then the library's whole-waveform call into a buffer
// sized by it. A server that sends more samples than it describes fills
// the buffer: the fetch is then made again in a larger one, up to what its
// blocks can hold, so that no sample is cut.
struct WaveformJob : Job {
    const char* Name() const { return "waveform"; }
    WaveformJob(char d, std::int32_t w) : info_job(d, w) {}
    std::int32_t Call(halvik_session* s) {
        if (buffer == nullptr) return info_job.Call(s);
        return halvik_Session_Get_WaveformData32(s, DeviceCode(info_job.device), info_job.waveform, buffer.get(),
                                                 capacity, &count);
    }
    bool Next(halvik_session* s, Outcome& outcome) {
        if (buffer == nullptr) {
            waveform.info = info_job.Take();
            if (outcome.code != RC_OK || waveform.info.blocks <= 0) return false;
            bound = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{waveform.info.blocks} * kReplyRoom,
                                                                     std::numeric_limits<std::int32_t>::max()));
            capacity = static_cast<std::int32_t>(
                std::min<std::int64_t>(std::int64_t{std::max(waveform.info.sample_count, 0)} + 1, bound));
            return Allocate(s, outcome);
        }
        waveform.samples.assign(buffer.get(), buffer.get() + std::max(count, 0));
        if (outcome.code != RC_OK || count < capacity || capacity == bound) return false;
        capacity = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{capacity} * 4, bound));
        return Allocate(s, outcome);
    }
    Waveform Take() { return std::move(waveform); }

    // Left uninitialised: only what the samples fill is ever touched.
    bool Allocate(halvik_session*, Outcome& outcome) {
        buffer.reset(new (std::nothrow) std::int32_t[static_cast<std::size_t>(capacity)]);
        if (buffer != nullptr) return true;
        outcome = Refusal(RC_OUT_OF_MEMORY, "no memory for " + std::to_string(capacity) + " samples");
        return false;
    }

    WaveInfoJob info_job;
    std::unique_ptr<std::int32_t[]> buffer;
    std::int32_t capacity = 0;
    std::int32_t bound = 0;
    std::int32_t count = 0;
    Waveform waveform;
};

// RESET, EXIT and the script's control: no argument but the action.
struct ControlJob : Job {
    enum Which { kReset, kExit, kScript };
    explicit ControlJob(Which w, Action a = Action::kEnd) : which(w), action(static_cast<std::int32_t>(a)) {}
    const char* Name() const { return which == kReset ? "RESET" : which == kExit ? "EXIT" : "SCRIPT"; }
    std::int32_t Call(halvik_session* s) {
        return which == kReset  ? halvik_Session_RESET(s)
               : which == kExit ? halvik_Session_EXIT(s)
                                : halvik_Session_SCRIPT_Ctrl(s, action);
    }
    Which which;
    std::int32_t action;
};

// DO, FILE OPEN and SCRIPT SOURCE: one text.
struct TextJob : Job {
    using Function = std::int32_t(HALVIK_CALL*)(halvik_session*, const char*);
    TextJob(Function f, const char* n, std::string t) : function(f), name(n), text(std::move(t)) {
        RefuseNul(text, "the text");
    }
    const char* Name() const { return name; }
    std::int32_t Call(halvik_session* s) { return function(s, text.c_str()); }
    Function function;
    const char* name;
    std::string text;
};

// Any command text, and the reply's payload unparsed (up to a NUL in it).
// Unlike the library's raw calls, it closes the connection when the
// exchange fails after the command went out, as the command calls do.
struct RawJob : Job {
    const char* Name() const { return "raw exchange"; }
    explicit RawJob(std::string c) : command(std::move(c)) {
        if (command.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            refusal = Refusal(RC_BAD_PARAMETER, "the command is too long");
        }
    }
    std::int32_t Call(halvik_session* s) {
        return sent ? halvik_Session_WaitCmdResp(s, &length)
                    : halvik_Session_SendCmd(s, command.data(), static_cast<std::int32_t>(command.size()));
    }
    bool Next(halvik_session* s, Outcome& outcome) {
        if (outcome.code != RC_OK) {
            if (sent ? outcome.code != RC_NOT_CONNECTED : outcome.code == RC_SOCKET_ERROR) CloseAfter(s, outcome);
            return false;
        }
        if (!sent) {
            sent = true;
            return true;  // then the reply
        }
        const std::int32_t size = halvik_Session_Get_RespLen(s) + 1;
        reply.assign(static_cast<std::size_t>(size), '\0');
        std::int32_t copied = 0;
        halvik_Session_Get_Response(s, &reply[0], size, &copied);
        reply.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
        return false;
    }
    std::string Take() { return std::move(reply); }
    std::string command;
    bool sent = false;
    std::int32_t length = 0;
    std::string reply;
};

}  // namespace detail

// ==== The session ========================================================

// One connection to one server (halvik_session*), blocking; move-only.
// native_handle() reaches every C call that is not wrapped here.
class Session {
public:
    // A new, unconnected session; throws Error (RC_OUT_OF_MEMORY) when the library has no memory for one.
    Session() : hooks_(std::make_unique<detail::Hooks>()) {
        const std::int32_t rc = halvik_Session_Create(&handle_);
        if (rc != RC_OK) throw_error(detail::ToError(detail::Refusal(rc, "cannot create a session")));
    }
    // Disconnects and frees; the hooks are not called while it does.
    ~Session() { Destroy(); }
    Session(Session&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)),
          hooks_(std::move(other.hooks_)),
          last_(std::move(other.last_)) {}
    Session& operator=(Session&& other) noexcept {
        if (this != &other) {
            Destroy();
            handle_ = std::exchange(other.handle_, nullptr);
            hooks_ = std::move(other.hooks_);
            last_ = std::move(other.last_);
        }
        return *this;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The C session; nullptr after a move.
    halvik_session* native_handle() const noexcept { return handle_; }

    // ---- connection and settings ----

    // host: a name or a numeric IPv4 or IPv6 address; the whole connect takes at most the time-out.
    void connect(const std::string& host, std::uint16_t port) { Throwing(detail::ConnectJob(host, port)); }
    void connect(const std::string& host, std::uint16_t port, std::error_code& ec) {
        Run(detail::ConnectJob(host, port), ec);
    }
    void disconnect() {
        if (handle_ == nullptr) return;
        halvik_Session_Disconnect(handle_);
        hooks_->Rethrow();
    }
    // Whether the session holds a connection (the server may have closed its
    // end since: the next call finds out).
    bool connected() const noexcept { return handle_ != nullptr && halvik_Session_Socket(handle_) != -1; }

    // How long the connect and each wait for reply bytes may take (1 ms or more).
    void set_timeout(std::chrono::milliseconds timeout) { ThrowIf(SetTimeout(timeout)); }
    void set_timeout(std::chrono::milliseconds timeout, std::error_code& ec) { ec = SetTimeout(timeout); }
    // The longest one call may take; 0 for no limit.
    void set_call_limit(std::chrono::milliseconds limit) { ThrowIf(SetCallLimit(limit)); }
    void set_call_limit(std::chrono::milliseconds limit, std::error_code& ec) { ec = SetCallLimit(limit); }

    // Every frame sent and received, and each connect, disconnect and
    // time-out; an empty function turns tracing off.
    void on_trace(std::function<void(const Trace&)> hook) {
        if (handle_ == nullptr) return;
        hooks_->trace = std::move(hook);
        detail::InstallHooks(handle_, *hooks_);
    }
    // After each block of waveform(); an empty function turns it off.
    void on_progress(std::function<void(const Progress&)> hook) {
        if (handle_ == nullptr) return;
        hooks_->progress = std::move(hook);
        detail::InstallHooks(handle_, *hooks_);
    }

    // Why the last call failed (code() 0 when it did not).
    Error last_error() const { return detail::ToError(last_); }

    // ---- commands ----

    Status status() { return Throwing(detail::StatusJob()); }
    Status status(std::error_code& ec) { return Run(detail::StatusJob(), ec); }

    std::vector<Device> devices() { return Throwing(detail::DevicesJob()); }
    std::vector<Device> devices(std::error_code& ec) { return Run(detail::DevicesJob(), ec); }

    // The logs with their contents; a filter (at most 91 characters) asks for one log.
    std::vector<Log> logs(const std::string& filter = {}) { return Throwing(detail::LogsJob(filter)); }
    std::vector<Log> logs(const std::string& filter, std::error_code& ec) { return Run(detail::LogsJob(filter), ec); }

    // Moves to one of the device's events and reads it whole. durvex-sim
    // answers past the last event with a warning (ServerWarning).
    Event event(char device, Selector which) { return Throwing(detail::EventJob(device, which)); }
    Event event(char device, Selector which, std::error_code& ec) { return Run(detail::EventJob(device, which), ec); }

    WaveInfo wave_info(char device, std::int32_t waveform) { return Throwing(detail::WaveInfoJob(device, waveform)); }
    WaveInfo wave_info(char device, std::int32_t waveform, std::error_code& ec) {
        return Run(detail::WaveInfoJob(device, waveform), ec);
    }

    // One block's samples, blocks numbered from 1.
    std::vector<std::int32_t> block(char device, std::int32_t waveform, std::int32_t block) {
        return Throwing(detail::BlockJob(device, waveform, block));
    }
    std::vector<std::int32_t> block(char device, std::int32_t waveform, std::int32_t block, std::error_code& ec) {
        return Run(detail::BlockJob(device, waveform, block), ec);
    }

    // The description and every sample (the library's whole-waveform call).
    Waveform waveform(char device, std::int32_t waveform) { return Throwing(detail::WaveformJob(device, waveform)); }
    Waveform waveform(char device, std::int32_t waveform, std::error_code& ec) {
        return Run(detail::WaveformJob(device, waveform), ec);
    }

    void reset() { Throwing(detail::ControlJob(detail::ControlJob::kReset)); }
    void reset(std::error_code& ec) { Run(detail::ControlJob(detail::ControlJob::kReset), ec); }
    // Asks the server application to exit; the session stays connected until disconnect().
    void exit() { Throwing(detail::ControlJob(detail::ControlJob::kExit)); }
    void exit(std::error_code& ec) { Run(detail::ControlJob(detail::ControlJob::kExit), ec); }
    void script(Action action) { Throwing(detail::ControlJob(detail::ControlJob::kScript, action)); }
    void script(Action action, std::error_code& ec) {
        Run(detail::ControlJob(detail::ControlJob::kScript, action), ec);
    }

    // DO, FILE OPEN, SCRIPT SOURCE with the text unchanged.
    void do_command(const std::string& text) { Throwing(detail::TextJob(halvik_Session_DO, "DO", text)); }
    void do_command(const std::string& text, std::error_code& ec) {
        Run(detail::TextJob(halvik_Session_DO, "DO", text), ec);
    }
    void file_open(const std::string& path) { Throwing(detail::TextJob(halvik_Session_FILE_OPEN, "FILE OPEN", path)); }
    void file_open(const std::string& path, std::error_code& ec) {
        Run(detail::TextJob(halvik_Session_FILE_OPEN, "FILE OPEN", path), ec);
    }
    void script_source(const std::string& path) {
        Throwing(detail::TextJob(halvik_Session_SCRIPT_SOURCE, "SCRIPT SOURCE", path));
    }
    void script_source(const std::string& path, std::error_code& ec) {
        Run(detail::TextJob(halvik_Session_SCRIPT_SOURCE, "SCRIPT SOURCE", path), ec);
    }

    // Sends the command text as it is and returns the reply's payload,
    // unparsed, up to a NUL in it. An exchange that fails after the command
    // went out closes the connection.
    std::string raw(const std::string& command) { return Throwing(detail::RawJob(command)); }
    std::string raw(const std::string& command, std::error_code& ec) { return Run(detail::RawJob(command), ec); }

private:
    template <typename Job>
    detail::ValueOf<Job> Run(Job job, std::error_code& ec) {
        detail::Outcome outcome = job.refusal;
        if (handle_ == nullptr) outcome = detail::Refusal(RC_BAD_PARAMETER, "no session: it was moved from");
        if (outcome.code == RC_OK) {
            bool more = true;
            while (more) {
                outcome = detail::Finished(handle_, job.Call(handle_));
                hooks_->Rethrow();
                more = job.Next(handle_, outcome);
            }
        }
        last_ = outcome;
        ec = detail::ToErrorCode(outcome.code);
        return job.Take();
    }
    template <typename Job>
    detail::ValueOf<Job> Throwing(Job job) {
        std::error_code ec;
        auto value = Run(std::move(job), ec);
        if (ec) throw_error(last_error());
        return value;
    }

    std::error_code SetTimeout(std::chrono::milliseconds timeout) {
        return Set(timeout, 1, halvik_Session_SetTimeoutMs, "the time-out must be 1 ms or more, at most INT32_MAX");
    }
    std::error_code SetCallLimit(std::chrono::milliseconds limit) {
        return Set(limit, 0, halvik_Session_SetCallLimitMs, "the call limit must be 0 ms or more, at most INT32_MAX");
    }
    template <typename Setter>
    std::error_code Set(std::chrono::milliseconds value, std::int64_t least, Setter setter, const char* rule) {
        last_ = detail::Outcome();
        if (handle_ == nullptr || value.count() < least || value.count() > std::numeric_limits<std::int32_t>::max() ||
            setter(handle_, static_cast<std::int32_t>(value.count())) != RC_OK) {
            last_ = detail::Refusal(RC_BAD_PARAMETER, handle_ == nullptr ? "no session: it was moved from" : rule);
        }
        return detail::ToErrorCode(last_.code);
    }
    void ThrowIf(std::error_code ec) const {
        if (ec) throw_error(last_error());
    }

    void Destroy() noexcept {
        if (handle_ == nullptr) return;
        halvik_Session_SetTrace(handle_, nullptr, nullptr);
        halvik_Session_SetProgress(handle_, nullptr, nullptr);
        halvik_Session_Destroy(std::exchange(handle_, nullptr));
    }

    halvik_session* handle_ = nullptr;
    std::unique_ptr<detail::Hooks> hooks_;  // at a fixed place: the library holds a pointer to it
    detail::Outcome last_;
};

}  // namespace halvik

#endif  // HALVIK_HPP
