// Command exports over arbitrary replies, then every accessor over the
// reply each one left, with host arguments (entry numbers, buffer sizes,
// missing pointers) chosen by the input. The stream holds the replies; a
// reply is sent only once a command frame has gone out.
//
// Every value is compared with what the reply model gives for the payload
// the fake peer delivered (reply_model.h, command_model.h): the run
// states, counts, device and log entries with identifiers and contents,
// the event's number, type, time, wave line and fields, the server's
// texts; and each command's text on the wire.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api_calls.h"
#include "command_check.h"
#include "command_model.h"
#include "fake_peer.h"
#include "halvik.h"
#include "host_checks.h"

namespace halvik::fuzz {
namespace {

// Preset in the out-values before a call, so a value the library never wrote can be told from one
// it set to 0 or -1. Many checks below rely on finding it again.
constexpr std::int32_t kSentinel = 0x5A5A5A5A;

// The parsed reply the accessors read, as a model.
LastReply g_last;

// Takes one control byte modulo 8, so 13 gives index 5 and a size of 23. The 0 and -1 go to the
// library as they are, while HostBuffer still allocates one byte to watch for a stray write.
std::int32_t BufferSize(ByteSource& control) {
    static constexpr std::int32_t kSizes[] = {64, 0, 1, 2, 5, 23, 300, -1};
    return kSizes[control.Next() % 8];
}

// Reads the byte as signed: 0x05 is 5, 0xFF is -1 and 0x80 is -128, so callers get negative
// numbers as well.
std::int32_t SmallNumber(ByteSource& control) { return static_cast<std::int8_t>(control.Next()); }

// Bytes below 0x80 fold onto 'A' to 'D' (0x05 gives 'B'), and those above pass unchanged. 0xFE
// gives 0x102, whose low byte is STX although the whole number is not, which is the case GetEvent
// tests with its mask.
std::int32_t Device(ByteSource& control) {
    const std::uint8_t choice = control.Next();
    if (choice == 0xFE) return 0x100 | 0x02;  // a frame byte as the letter
    return choice < 0x80 ? 'A' + choice % 4 : choice;
}

// A control byte of 0 picks the ordinary name. The long text is static because its c_str() pointer
// is kept in the static table and handed out to callers.
const char* TextArgument(ByteSource& control) {
    static const std::string kLong(200, 'L');
    // The literal with ETX is split in two because a hexadecimal escape takes every hex digit that
    // follows: "\x03b" would be the single character 0x3B.
    static const char* const kTexts[] = {"run.scr", "", nullptr,
                                         "a\x03"
                                         "b",
                                         kLong.c_str()};
    return kTexts[control.Next() % 5];
}

bool HasFrameByte(const std::string& text) { return text.find_first_of("\x02\x03") != std::string::npos; }

// ---- commands --------------------------------------------------------------

// Runs one single-exchange command and checks its text on the wire and its
// result against the model's; the model of the reply it parsed, or nullptr.
template <typename Run>
const ReplyModel* Command(FakePeer& peer, const std::string& text, std::int32_t kind, Run run, std::int32_t* result) {
    // Made on the peer before run() and questioned after it, so that the one object spans exactly
    // this call. Keep the command between the two.
    CommandCheck check(peer);
    *result = run();
    CheckKnownCode(*result);
    check.CheckSent(*result, {text});
    const ReplyModel* reply = g_last.After(check, *result);
    // Without a parsed reply there is no transaction to compare, and the caller gets nullptr and
    // must handle it.
    if (reply != nullptr && kind >= 0) {
        // Commands with values of their own check them, and their result.
        const std::int32_t transaction = Transaction(*reply, kind);
        // Only a failed transaction settles the result here. After a good one the export may still
        // fail on the values it reads from the reply, so the caller compares that result itself.
        if (transaction != RC_OK) Check(*result == transaction, "result of the transaction");
    }
    return reply;
}

// Both numbers are out-values that must read -1 when no reply was parsed, not keep the sentinel.
// The expected result is then rc itself, so in that case only the two numbers are really tested.
void GetStatus(FakePeer& peer) {
    std::int32_t script = kSentinel;
    std::int32_t doing = kSentinel;
    std::int32_t rc = RC_OK;
    const ReplyModel* reply = Command(
        peer, "GET STATUS", CMD_GET, [&] { return call::GET_STATUS(&script, &doing); }, &rc);
    const Status expected = reply != nullptr ? StatusOf(*reply, CurrentSession() != nullptr) : Status{rc, -1, -1};
    Check(rc == expected.rc, "status result");
    Check(script == expected.script && doing == expected.doing, "status values are not the reply's");
}

// The log form takes one control byte for its argument and the device form takes none.
void Listing(FakePeer& peer, ByteSource& control, bool log) {
    const char* argument = log ? TextArgument(control) : nullptr;
    // A null argument and an empty one are the same request: both must go out as "GET LOG" with no
    // trailing blank.
    const std::string text = argument != nullptr ? argument : "";
    std::int32_t count = kSentinel;
    std::int32_t rc = RC_OK;
    const std::string command = !log ? "GET DEVICES" : text.empty() ? "GET LOG" : "GET LOG " + text;
    const ReplyModel* reply = Command(
        peer, command, CMD_GET, [&] { return log ? call::GET_LOG(argument, &count) : call::GET_DEVICES(&count); }, &rc);
    // Tested apart from the length, and the length check below leaves such texts out, so a frame
    // byte decides the result whatever the size of the text.
    if (log && HasFrameByte(text)) Check(rc == RC_ILLEGAL_CHARACTER, "a frame byte in the log argument");
    // "GET LOG " is 8 characters, so an argument of 91 makes a command of 99 and one of 92 is
    // refused. The 200-character text reaches this.
    if (log && !HasFrameByte(text) && text.size() > 91) Check(rc == RC_BAD_PARAMETER, "a long log argument");
    // Unlike the status values, the count stays untouched when no reply was parsed.
    if (reply == nullptr) {
        Check(count == kSentinel, "listing count written without a reply");
        return;
    }
    Check(rc == Transaction(*reply, CMD_GET), "listing result");
    // The count is written whenever a GET reply or another OK reply came.
    const bool written = rc == RC_OK || rc == RC_COMMAND_MISMATCH;
    // With any other result, such as a server error, the sentinel must still be there.
    Check(count == (written ? reply->count : kSentinel), "listing count is not the reply's");
}

void ResetOrExit(FakePeer& peer, bool reset) {
    std::int32_t rc = RC_OK;
    const std::int32_t kind = reset ? CMD_RESET : CMD_EXIT;
    const ReplyModel* reply = Command(
        peer, reset ? "RESET" : "EXIT", kind, [&] { return reset ? call::RESET() : call::EXIT(); }, &rc);
    // Command compares failures only. These two commands have no values of their own, so here a
    // good transaction must also give RC_OK.
    if (reply != nullptr) Check(rc == Transaction(*reply, kind), "command result");
}

void ScriptControl(FakePeer& peer, ByteSource& control) {
    static const char* const kTexts[] = {"SCRIPT END", "SCRIPT PAUSE", "SCRIPT RESUME", "SCRIPT RUN"};
    // The remainder keeps the sign, so the action runs from -5 to 5: byte 0xFF gives -1 and byte
    // 10 gives 4, both outside the valid range.
    const std::int32_t action = SmallNumber(control) % 6;
    // Also guards the index into kTexts, which has four entries. An invalid action must not reach
    // the table.
    const bool valid = action >= SA_END && action <= SA_RUN;
    std::int32_t rc = RC_OK;
    const ReplyModel* reply = Command(
        peer, valid ? kTexts[action] : "", CMD_SCRIPT, [&] { return call::SCRIPT_Ctrl(action); }, &rc);
    // Actions outside 0-3 are refused before anything is sent.
    if (!valid) Check(rc == RC_BAD_PARAMETER, "a bad script action accepted");
    if (reply != nullptr) Check(rc == Transaction(*reply, CMD_SCRIPT), "script result");
}

void TextCommand(FakePeer& peer, ByteSource& control) {
    static const char* const kPrefixes[] = {"DO ", "FILE OPEN ", "SCRIPT SOURCE "};
    static constexpr std::int32_t kKinds[] = {CMD_DO, CMD_FILE, CMD_SCRIPT};
    // The text byte is read before the byte that picks the command; swapping them would change
    // what a stored input does.
    const char* text = TextArgument(control);
    const int which = control.Next() % 3;
    std::int32_t rc = RC_OK;
    // A null text is modelled as empty only so that the string can be built; the call itself still
    // gets the null pointer and must refuse it.
    const std::string command = kPrefixes[which] + std::string(text != nullptr ? text : "");
    const ReplyModel* reply = Command(
        peer, command, kKinds[which],
        [&] { return which == 0   ? call::DO(text)
                     : which == 1 ? call::FILE_OPEN(text)
                                  : call::SCRIPT_SOURCE(text); },
        &rc);
    if (text == nullptr) Check(rc == RC_BAD_PARAMETER, "a missing text accepted");
    if (text != nullptr && HasFrameByte(text)) Check(rc == RC_ILLEGAL_CHARACTER, "a frame byte in a text");
    if (reply != nullptr) Check(rc == Transaction(*reply, kKinds[which]), "text command result");
}

void GetEvent(FakePeer& peer, ByteSource& control) {
    static const char* const kWords[] = {"FIRST", "LAST", "NEXT", "PREV", "CURRENT"};
    // Gives -6 to 6, so selectors on both sides of the five valid ones are tried.
    const std::int32_t selector = SmallNumber(control) % 7;
    const std::int32_t device = Device(control);
    const std::int32_t count = BufferSize(control);
    HostBuffer text(count);
    std::int32_t event = kSentinel;
    std::int32_t type = kSentinel;
    std::int32_t length = kSentinel;
    const bool valid = selector >= ES_FIRST && selector <= ES_CURRENT;
    // The word is looked up only for a valid selector, since kWords has no entry for the others.
    const std::string command = DeviceCommand(device, std::string("EVENT ") + (valid ? kWords[selector] : ""));
    std::int32_t rc = RC_OK;
    const ReplyModel* reply = Command(
        peer, command, CMD_DEV,
        [&] { return call::DEV_GET_EVENT(device, selector, &event, &type, text.data(), count, &length); }, &rc);
    if (!valid) Check(rc == RC_BAD_PARAMETER, "a bad selector accepted");
    // Only the low byte counts as the letter: 0x102 & 0xFF is 0x02. The selector must be valid for
    // this check, because a bad one is refused with RC_BAD_PARAMETER instead.
    if (valid && ((device & 0xFF) == 0x02 || (device & 0xFF) == 0x03)) {
        Check(rc == RC_ILLEGAL_CHARACTER, "a frame byte as the device letter");
    }
    // A refused call still sets its out-values, to -1, -1 and 0. There is no event to compare
    // then, so the function ends here.
    if (rc == RC_BAD_PARAMETER) {
        Check(event == -1 && type == -1 && length == 0, "out-values after a refused event");
        return;
    }
    // Without a reply the result is taken as it came, but both numbers must be -1 and no type text
    // may be copied.
    const Event expected = reply != nullptr ? EventOf(*reply) : Event{rc, -1, -1, false, ""};
    Check(rc == expected.rc, "event result");
    Check(event == expected.event, "event number is not the reply's");
    Check(type == expected.type, "type number is not the reply's");
    // A count of 0 stands for a copy that did not take place, so the same check covers both cases.
    // The other accessors use it in the same way.
    CheckBoundedCopy(expected.type_text, text, expected.type_text_copied ? count : 0, length);
}

// One plan byte modulo 9 picks the command, and an exhausted plan keeps giving GET STATUS.
void RunCommand(FakePeer& peer, ByteSource& control) {
    switch (control.Next() % 9) {
        case 0:
            GetStatus(peer);
            break;
        case 1:
            Listing(peer, control, false);
            break;
        case 2:
            Listing(peer, control, true);
            break;
        case 3:
            ResetOrExit(peer, true);
            break;
        case 4:
            ResetOrExit(peer, false);
            break;
        case 5:
            ScriptControl(peer, control);
            break;
        case 6:
            TextCommand(peer, control);
            break;
        case 7:
            GetEvent(peer, control);
            break;
        default:
            // This call bypasses Command, so g_last keeps its earlier model. The accessors that
            // follow must still agree with that older reply.
            Check(call::GET_DEVICES(nullptr) == RC_BAD_PARAMETER, "missing count accepted");
            break;
    }
}

// ---- accessors -------------------------------------------------------------

void ServerTexts(ByteSource& control) {
    const ReplyModel& reply = g_last.Model();
    // Each text takes its own size byte, error first.
    for (const bool error : {true, false}) {
        const std::int32_t size = BufferSize(control);
        HostBuffer buffer(size);
        std::int32_t written = kSentinel;
        const std::int32_t rc = error ? call::Get_ERROR_Msg(buffer.data(), size, &written)
                                      : call::Get_WARNING_Msg(buffer.data(), size, &written);
        // The export succeeds even when the reply carries no such text; absence shows only in the
        // copy.
        Check(rc == RC_OK, "server text export failed");
        const bool present = error ? reply.has_error : reply.has_warning;
        CheckBoundedCopy(error ? reply.error : reply.warning, buffer, present ? size : 0, written);
    }
}

// Entry numbers may be zero, negative or past the end. The model decides the result, and the
// identifier is compared on failures too.
void DeviceEntryOf(std::int32_t device, std::int32_t size) {
    HostBuffer buffer(size);
    std::int32_t identifier = kSentinel;
    std::int32_t copied = kSentinel;
    const std::int32_t rc = call::Get_DeviceInfo(device, &identifier, buffer.data(), size, &copied);
    const Entry expected = DeviceEntry(g_last.Model(), device);
    Check(rc == expected.rc, "device entry result");
    Check(identifier == expected.identifier, "device identifier is not the entry's");
    CheckBoundedCopy(expected.value, buffer, expected.found ? size : 0, copied);
}

// Calls both log exports for one entry with one size. They must agree on the result, while each
// copy is checked by itself.
void LogEntryOf(std::int32_t log, std::int32_t size) {
    HostBuffer info(size);
    std::int32_t contents_length = kSentinel;
    std::int32_t copied = kSentinel;
    const std::int32_t rc = call::Get_LogInfo(log, info.data(), size, &contents_length, &copied);
    HostBuffer contents(size);
    std::int32_t contents_copied = kSentinel;
    const std::int32_t contents_rc = call::Get_LogContents(log, contents.data(), size, &contents_copied);
    const Entry expected = LogEntry(g_last.Model(), log);
    Check(rc == expected.rc && contents_rc == expected.rc, "log entry result");
    CheckBoundedCopy(expected.value, info, expected.found ? size : 0, copied);
    // The full length of the contents, however small the buffer: with a size of 5 and contents of
    // 20 characters, this is 20 although the copy is cut.
    Check(contents_length == static_cast<std::int32_t>(expected.contents.size()), "log contents length");
    CheckBoundedCopy(expected.contents, contents, expected.has_contents ? size : 0, contents_copied);
}

// The buffer must hold maximum + 1 bytes, or one when maximum is negative, because the NUL comes
// on top of the maximum. With "NAME" and a maximum of 2, copied is 2 and the three bytes are 'N',
// 'A' and NUL. A maximum of -1 counts as 0 and leaves just the NUL.
void CheckTerminatedCopy(const std::string& text, const HostBuffer& buffer, std::int32_t maximum, std::int32_t copied) {
    const std::size_t room = maximum > 0 ? static_cast<std::size_t>(maximum) : 0;
    const std::size_t length = text.size() < room ? text.size() : room;
    Check(copied == static_cast<std::int32_t>(length), "terminated copy count");
    const std::vector<char>& bytes = buffer.bytes();
    Check(std::memcmp(bytes.data(), text.data(), length) == 0, "terminated copy bytes");
    Check(bytes[length] == '\0', "terminated copy without its NUL");
    // Catches writes inside the buffer but behind the NUL, which AddressSanitizer cannot see.
    for (std::size_t i = length + 1; i < bytes.size(); ++i)
        Check(bytes[i] == kUntouched, "terminated copy wrote beyond");
}

void CheckUntouched(const HostBuffer& buffer) {
    for (const char byte : buffer.bytes()) Check(byte == kUntouched, "a buffer written on a failure");
}

void FieldValueOf(const std::vector<std::string>& fields, bool device_reply, const std::string& name,
                  std::int32_t maximum) {
    HostBuffer value(maximum + 1);
    std::int32_t copied = kSentinel;
    const std::int32_t rc = call::Get_EventFieldValue(name.c_str(), value.data(), maximum, &copied);
    std::string expected;
    const bool found = device_reply && FieldValue(fields, name, &expected);
    // The kind of reply is judged before the name: on a reply that is not for a device, every name
    // gives RC_COMMAND_MISMATCH, never RC_NOT_FOUND.
    Check(rc == (!device_reply ? RC_COMMAND_MISMATCH : found ? RC_OK : RC_NOT_FOUND), "field value result");
    if (found) {
        CheckTerminatedCopy(expected, value, maximum, copied);
    } else {
        Check(copied == 0, "value copied count after a failure");
        CheckUntouched(value);
    }
}

void EventFields(ByteSource& control) {
    const ReplyModel& reply = g_last.Model();
    const bool device_reply = reply.kind == CMD_DEV;
    // Left empty for other kinds of reply, so the expected count is 0 there.
    const std::vector<std::string> fields = device_reply ? FieldsOf(reply) : std::vector<std::string>{};
    std::int32_t count = kSentinel;
    const std::int32_t rc = call::Get_EventNumFields(&count);
    Check(rc == (device_reply ? RC_OK : RC_COMMAND_MISMATCH), "field count result");
    Check(count == static_cast<std::int32_t>(fields.size()), "field count is not the reply's");
    // Goes one past the end but no higher than 40, to bound the work on long replies. With 3
    // fields the loop tries 0 to 4: 0 is refused, 1 to 3 are read and 4 is not found.
    const std::int32_t last = count < 40 ? count + 1 : 40;
    for (std::int32_t field = 0; field <= last; ++field) {
        const std::int32_t maximum = BufferSize(control);
        HostBuffer name(maximum + 1);
        std::int32_t copied = kSentinel;
        const std::int32_t name_rc = call::Get_EventFieldName(field, name.data(), maximum, &copied);
        // Number 0 is refused before the reply is looked at, so copied keeps its sentinel, whereas
        // a number past the count sets it to 0.
        if (field <= 0) {
            Check(name_rc == RC_BAD_PARAMETER && copied == kSentinel, "field number 0 accepted");
            continue;
        }
        const bool present = field <= count;
        Check(name_rc == (!device_reply ? RC_COMMAND_MISMATCH : present ? RC_OK : RC_NOT_FOUND), "field name result");
        if (!present) {
            Check(copied == 0, "field past the count");
            CheckUntouched(name);
            continue;
        }
        // Field numbers start at 1 and the model's vector at 0.
        const std::string& text = fields[static_cast<std::size_t>(field - 1)];
        CheckTerminatedCopy(FieldName(text), name, maximum, copied);
        // Uses the name just listed to look up its value, which ties the two exports together.
        FieldValueOf(fields, device_reply, FieldName(text), BufferSize(control));
    }
    // Names that need not be in the reply. They also reach the look-up on a reply that is not for
    // a device, where the loop above never gets to a value.
    static const char* const kNames[] = {"", "A", "Q", "b2", "=", "NAME"};
    FieldValueOf(fields, device_reply, kNames[control.Next() % 6], BufferSize(control));
}

// A time line may be read in part, so each integer is checked for being written or left alone. If
// the model says 3 were written, t[0] to t[2] hold its values and t[3] to t[5] the sentinel.
void EventTime() {
    std::int32_t t[6] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
    double real = -7.0;
    const std::int32_t rc = call::Get_EventTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &real);
    const Time expected = TimeOf(g_last.Model());
    Check(rc == expected.rc, "time result");
    for (int k = 0; k < 6; ++k) {
        Check(t[k] == (k < expected.integers_written ? expected.integers[k] : kSentinel), "time integer");
    }
    const double want = expected.real_written ? expected.real : -7.0;
    // Compares the bytes, not the numbers, so 0.0 and -0.0 count as different and a NaN would
    // equal itself.
    Check(std::memcmp(&real, &want, sizeof real) == 0, "time real is not the line's");
}

// A line with one readable number sets the first value and leaves the second alone, even when the
// call fails.
void EventWave() {
    std::int32_t first = kSentinel;
    std::int32_t second = kSentinel;
    const std::int32_t rc = call::Get_EventWaveInfo(&first, &second);
    const WaveLine expected = WaveLineOf(g_last.Model());
    Check(rc == expected.rc, "wave line result");
    Check(first == (expected.written >= 1 ? expected.first : kSentinel), "first wave number");
    Check(second == (expected.written >= 2 ? expected.second : kSentinel), "second wave number");
}

// Leaves out one pointer at a time with the other arguments usable, so the refusal can only come
// from the missing one.
void MissingPointers() {
    std::int32_t value = 0;
    char buffer[4];
    Check(call::Get_DeviceInfo(1, nullptr, buffer, 4, &value) == RC_BAD_PARAMETER, "device id ptr");
    Check(call::Get_LogContents(1, buffer, 4, nullptr) == RC_BAD_PARAMETER, "log copied ptr");
    Check(call::Get_EventNumFields(nullptr) == RC_BAD_PARAMETER, "field count ptr");
    // The maximum is 3 for a buffer of 4, since this export adds a NUL beyond the maximum.
    Check(call::Get_EventFieldValue(nullptr, buffer, 3, &value) == RC_BAD_PARAMETER, "field name ptr");
    Check(call::Get_EventWaveInfo(&value, nullptr) == RC_BAD_PARAMETER, "wave ptr");
}

// The calls draw on the host block in a fixed order, so adding or moving a read shifts the meaning
// of every later byte in stored inputs.
void Accessors(ByteSource& control) {
    ServerTexts(control);
    // Six fixed entry numbers, valid and not, run for every input; the seventh comes from the
    // control byte.
    const std::int32_t numbers[] = {1, 2, 3, 0, -1, 10, SmallNumber(control)};
    for (const std::int32_t number : numbers) {
        const std::int32_t size = BufferSize(control);
        DeviceEntryOf(number, size);
        LogEntryOf(number, size);
    }
    EventTime();
    EventWave();
    EventFields(control);
    // An exhausted block gives 0, so these calls run only when an input asks for them.
    if (control.Next() == 0xFF) MissingPointers();
}

}  // namespace
}  // namespace halvik::fuzz

// The plan's first byte goes to the session choice and its second to allocation failure; the rest
// drive the commands. The library's state outlives one call of this function, so each input ends
// with a full teardown.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvik::fuzz;
    FuzzInput input(data, size, 3);
    ByteSource& plan = input.Block(0);
    ByteSource& host = input.Block(2);
    FakePeer peer(&input.Block(1), input.stream, input.stream_size, /*gated=*/true);
    ChooseSession(plan.Next());
    // A global that would otherwise carry the previous input's model into this run.
    g_last = LastReply();
    InjectAllocationFailure(plan.Next());
    // An empty input runs no round at all. Once the plan is used up, status requests go on until
    // the stream is drained or 16 rounds are done.
    for (int round = 0; round < 16 && !(peer.Drained() && plan.Empty()); ++round) {
        // A command may have lost the connection, so it is tried again each round. The result is
        // ignored on purpose of coverage: commands must also behave without a connection.
        if (!Connected()) call::Connect("127.0.0.1", 7000);
        RunCommand(peer, plan);
        Accessors(host);
    }
    // Ends the injected failures before teardown, so the closing checks run with ordinary
    // allocation.
    StopAllocationFailure();
    call::Disconnect();
    // The sockets are counted after Disconnect and while the peer still exists.
    CheckNothingHeldAfterTeardown(peer.OpenSockets());
    return 0;
}
