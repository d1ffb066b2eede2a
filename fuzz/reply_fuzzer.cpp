// Command exports over arbitrary replies, then every accessor over the
// reply each one left, with host arguments (entry numbers, buffer sizes,
// missing pointers) chosen by the input. The stream holds the replies; a
// reply is sent only once a command frame has gone out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fake_peer.h"
#include "halvik.h"
#include "host_checks.h"
#include "parse/parsed_response.h"
#include "reference_fields.h"

namespace halvik::fuzz {
namespace {

constexpr std::int32_t kSentinel = 0x5A5A5A5A;

std::int32_t BufferSize(ByteSource& control) {
    static constexpr std::int32_t kSizes[] = {64, 0, 1, 2, 5, 23, 300, -1};
    return kSizes[control.Next() % 8];
}

std::int32_t SmallNumber(ByteSource& control) { return static_cast<std::int8_t>(control.Next()); }

std::int32_t Device(ByteSource& control) {
    const std::uint8_t choice = control.Next();
    return choice < 0x80 ? 'A' + choice % 4 : choice;
}

const char* TextArgument(ByteSource& control) {
    static const std::string kLong(200, 'L');
    static const char* const kTexts[] = {"run.scr", "", nullptr, "a\x03" "b", kLong.c_str()};
    return kTexts[control.Next() % 5];
}

// ---- commands --------------------------------------------------------------

void CheckSentNothing(const FakePeer& peer, std::size_t before) {
    Check(peer.Sent().size() == before, "a refused command was sent");
}

void GetStatus() {
    std::int32_t script = kSentinel;
    std::int32_t doing = kSentinel;
    const std::int32_t rc = halvik_GET_STATUS(&script, &doing);
    CheckKnownCode(rc);
    if (rc != RC_OK) Check(script == -1 && doing == -1, "status values after a failure");
    Check(script >= -1 && script <= RS_ERROR && doing >= -1 && doing <= RS_ERROR, "status range");
}

void Listing(ByteSource& control, bool log) {
    std::int32_t count = kSentinel;
    const std::int32_t rc = log ? halvik_GET_LOG(TextArgument(control), &count) : halvik_GET_DEVICES(&count);
    CheckKnownCode(rc);
    if (rc == RC_OK || rc == RC_COMMAND_MISMATCH) {
        Check(count == Reply().GetCount(), "listing count is not the reply's");
    } else {
        Check(count == kSentinel, "listing count written on failure");
    }
}

void ScriptControl(FakePeer& peer, ByteSource& control) {
    const std::size_t before = peer.Sent().size();
    const std::int32_t action = SmallNumber(control) % 6;
    const std::int32_t rc = halvik_SCRIPT_Ctrl(action);
    CheckKnownCode(rc);
    if (action < SA_END || action > SA_RUN) {
        Check(rc == RC_BAD_PARAMETER, "bad script action accepted");
        CheckSentNothing(peer, before);
    }
}

void TextCommand(FakePeer& peer, ByteSource& control) {
    const std::size_t before = peer.Sent().size();
    const char* text = TextArgument(control);
    std::int32_t rc = RC_OK;
    switch (control.Next() % 3) {
        case 0: rc = halvik_DO(text); break;
        case 1: rc = halvik_FILE_OPEN(text); break;
        default: rc = halvik_SCRIPT_SOURCE(text); break;
    }
    CheckKnownCode(rc);
    if (text == nullptr) {
        Check(rc == RC_BAD_PARAMETER, "missing text accepted");
        CheckSentNothing(peer, before);
    }
}

void GetEvent(FakePeer& peer, ByteSource& control) {
    const std::size_t before = peer.Sent().size();
    const std::int32_t selector = SmallNumber(control) % 7;
    const std::int32_t count = BufferSize(control);
    HostBuffer text(count);
    std::int32_t event = kSentinel;
    std::int32_t type = kSentinel;
    std::int32_t length = kSentinel;
    const std::int32_t rc =
        halvik_DEV_GET_EVENT(Device(control), selector, &event, &type, text.data(), count, &length);
    CheckKnownCode(rc);
    Check(rc == RC_OK || type == -1, "type number after a failure");
    if (selector < ES_FIRST || selector > ES_CURRENT) {
        Check(rc == RC_BAD_PARAMETER && event == -1 && length == 0, "bad selector accepted");
        CheckSentNothing(peer, before);
    }
    if (rc != RC_OK) {
        Check(length == 0, "type text length after a failure");
        CheckBoundedCopy("", text, 0, 0);
    } else if (type == -1) {
        Check(length == 0, "type text without a type");
    }
    // With the event number read, what follows depends on the type line.
    if ((rc != RC_OK && rc != RC_UNKNOWN_FORMAT) || event < 0) return;
    char* line = nullptr;
    std::int32_t index = 0;
    if (Reply().FindTaggedLine("TYPE=", &line, &index) != RC_OK) {
        Check(rc == RC_OK && type == -1, "type read without a type line");
        return;
    }
    const std::string type_line = line;
    std::size_t at = 0;
    std::string field;
    std::int32_t number = 0;
    const bool readable = ReferenceColonField(type_line, &at, 20, &field) && ReferenceDecimal(field, &number);
    Check(rc == (readable ? RC_OK : RC_UNKNOWN_FORMAT), "type line result");
    if (!readable) return;
    Check(type == number, "type number");
    CheckBoundedCopy(type_line.substr(at), text, count, length);
}

void RunCommand(FakePeer& peer, ByteSource& control) {
    switch (control.Next() % 9) {
        case 0: GetStatus(); break;
        case 1: Listing(control, false); break;
        case 2: Listing(control, true); break;
        case 3: CheckKnownCode(halvik_RESET()); break;
        case 4: CheckKnownCode(halvik_EXIT()); break;
        case 5: ScriptControl(peer, control); break;
        case 6: TextCommand(peer, control); break;
        case 7: GetEvent(peer, control); break;
        default:
            Check(halvik_GET_DEVICES(nullptr) == RC_BAD_PARAMETER, "missing count accepted");
            break;
    }
}

// ---- accessors -------------------------------------------------------------

void CheckLineIndex() {
    const std::int32_t lines = Reply().GetLineCount();
    Check(lines >= 0, "negative line count");
    std::int32_t continued = kSentinel;
    char* text = nullptr;
    Check(Reply().GetLine(-1, &continued, &text) == RC_BAD_PARAMETER, "line -1");
    Check(Reply().GetLine(lines, &continued, &text) == RC_BAD_PARAMETER, "line past the end");
    Check(continued == kSentinel && text == nullptr, "GetLine wrote on a bad index");
    const char* previous = nullptr;
    for (std::int32_t i = 0; i < lines; ++i) {
        Check(Reply().GetLine(i, &continued, &text) == RC_OK, "GetLine in range");
        Check(continued == 0 || continued == 1, "continued flag");
        Check(previous == nullptr || text > previous, "entries out of order");
        previous = text;
    }
}

void ServerTexts(ByteSource& control) {
    const char* const texts[] = {Reply().GetErrorText(), Reply().GetWarningText()};
    for (int which = 0; which < 2; ++which) {
        const std::int32_t size = BufferSize(control);
        HostBuffer buffer(size);
        std::int32_t written = kSentinel;
        const std::int32_t rc = which == 0 ? halvik_Get_ERROR_Msg(buffer.data(), size, &written)
                                           : halvik_Get_WARNING_Msg(buffer.data(), size, &written);
        Check(rc == RC_OK, "server text export failed");
        CheckBoundedCopy(texts[which] != nullptr ? texts[which] : "", buffer,
                         texts[which] != nullptr ? size : 0, written);
    }
}

// The value after "<prefix><number>=" in the last GET reply, as the
// listing accessors must see it.
bool EntryValue(const char* prefix, std::int32_t number, std::string* value, std::int32_t* index) {
    if (Reply().GetCommandKind() != CMD_GET) return false;
    char tag[32];
    std::snprintf(tag, sizeof tag, "%s%d=", prefix, static_cast<int>(number));
    char* text = nullptr;
    if (Reply().FindTaggedLine(tag, &text, index) != RC_OK) return false;
    *value = text;
    return true;
}

std::string ContentsAfter(std::int32_t index, bool* present) {
    std::int32_t continued = 0;
    char* text = nullptr;
    *present = Reply().GetLine(index + 1, &continued, &text) == RC_OK && continued != 0;
    return *present ? std::string(text) : std::string();
}

void DeviceEntry(std::int32_t device, std::int32_t size) {
    HostBuffer buffer(size);
    std::int32_t identifier = kSentinel;
    std::int32_t copied = kSentinel;
    const std::int32_t rc = halvik_Get_DeviceInfo(device, &identifier, buffer.data(), size, &copied);
    std::string value;
    std::int32_t index = 0;
    if (!EntryValue("DEV", device, &value, &index)) {
        Check(rc == RC_INVALID_REQUEST || rc == RC_NOT_FOUND, "device found that is not there");
        Check(identifier == 0 && copied == 0, "device out-values after a failure");
        CheckBoundedCopy("", buffer, 0, 0);
        return;
    }
    CheckBoundedCopy(value, buffer, size, copied);
    const std::size_t colon = value.find(':');
    const bool well_formed = colon != std::string::npos && value.find(':', colon + 1) == colon + 2;
    Check(rc == (well_formed ? RC_OK : RC_UNKNOWN_FORMAT), "device identifier result");
    Check(identifier == (well_formed ? static_cast<signed char>(value[colon + 1]) : 0), "identifier");
}

void LogEntry(std::int32_t log, std::int32_t size) {
    HostBuffer info(size);
    std::int32_t contents_length = kSentinel;
    std::int32_t copied = kSentinel;
    const std::int32_t rc = halvik_Get_LogInfo(log, info.data(), size, &contents_length, &copied);
    HostBuffer contents(size);
    std::int32_t contents_copied = kSentinel;
    const std::int32_t contents_rc = halvik_Get_LogContents(log, contents.data(), size, &contents_copied);
    std::string value;
    std::int32_t index = 0;
    if (!EntryValue("LOG", log, &value, &index)) {
        Check(rc != RC_OK && rc == contents_rc, "log found that is not there");
        Check(contents_length == 0 && copied == 0 && contents_copied == 0, "log out-values after a failure");
        CheckBoundedCopy("", info, 0, 0);
        CheckBoundedCopy("", contents, 0, 0);
        return;
    }
    Check(rc == RC_OK && contents_rc == RC_OK, "log accessor failed on a present log");
    CheckBoundedCopy(value, info, size, copied);
    bool present = false;
    const std::string text = ContentsAfter(index, &present);
    Check(contents_length == static_cast<std::int32_t>(text.size()), "contents length");
    CheckBoundedCopy(text, contents, present ? size : 0, contents_copied);
}

void CheckTerminatedCopy(const HostBuffer& buffer, std::int32_t maximum, std::int32_t copied) {
    const std::int32_t room = maximum > 0 ? maximum : 0;
    Check(copied >= 0 && copied <= room, "terminated copy count");
    const std::vector<char>& bytes = buffer.bytes();
    Check(bytes[static_cast<std::size_t>(copied)] == '\0', "terminated copy without its NUL");
    Check(std::memchr(bytes.data(), '\0', static_cast<std::size_t>(copied)) == nullptr,
          "NUL inside a terminated copy");
    for (std::size_t i = static_cast<std::size_t>(copied) + 1; i < bytes.size(); ++i) {
        Check(bytes[i] == kUntouched, "terminated copy wrote beyond");
    }
}

void EventFields(ByteSource& control) {
    std::int32_t fields = kSentinel;
    const std::int32_t rc = halvik_Get_EventNumFields(&fields);
    const bool device_reply = Reply().GetCommandKind() == CMD_DEV;
    Check(rc == (device_reply ? RC_OK : RC_COMMAND_MISMATCH), "field count result");
    Check(fields >= 0 && (device_reply || fields == 0), "field count");
    const std::int32_t last = fields < 40 ? fields + 1 : 40;
    for (std::int32_t field = 0; field <= last; ++field) {
        const std::int32_t maximum = BufferSize(control);
        HostBuffer name(maximum + 1);
        std::int32_t copied = kSentinel;
        const std::int32_t name_rc = halvik_Get_EventFieldName(field, name.data(), maximum, &copied);
        if (field <= 0) {
            Check(name_rc == RC_BAD_PARAMETER && copied == kSentinel, "field number 0 accepted");
            continue;
        }
        if (!device_reply || field > fields) {
            Check(name_rc == (device_reply ? RC_NOT_FOUND : RC_COMMAND_MISMATCH) && copied == 0,
                  "field past the count");
            continue;
        }
        Check(name_rc == RC_OK, "field within the count not found");
        CheckTerminatedCopy(name, maximum, copied);
        Check(std::memchr(name.data(), '=', static_cast<std::size_t>(copied)) == nullptr, "'=' in a name");
        // Every name reads back a value: at least the field it came from.
        const std::int32_t value_maximum = BufferSize(control);
        HostBuffer value(value_maximum + 1);
        std::int32_t value_copied = kSentinel;
        Check(halvik_Get_EventFieldValue(name.data(), value.data(), value_maximum, &value_copied) == RC_OK,
              "a field's own name is not found");
        CheckTerminatedCopy(value, value_maximum, value_copied);
        Check(std::memchr(value.data(), '\r', static_cast<std::size_t>(value_copied)) == nullptr,
              "CR in a value");
    }
    static const char* const kNames[] = {"", "A", "Q", "b2", "=", "NAME"};
    const std::int32_t maximum = BufferSize(control);
    HostBuffer value(maximum + 1);
    std::int32_t copied = kSentinel;
    const std::int32_t value_rc =
        halvik_Get_EventFieldValue(kNames[control.Next() % 6], value.data(), maximum, &copied);
    CheckKnownCode(value_rc);
    if (value_rc == RC_OK) CheckTerminatedCopy(value, maximum, copied);
    else Check(copied == 0, "value copied count after a failure");
}

// The time and wave lines, read again by the field rules: integers are
// stored one by one up to the first that cannot be read.
void EventLines() {
    std::int32_t t[6] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
    double real = -7.0;
    const std::int32_t rc = halvik_Get_EventTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &real);
    char* line = nullptr;
    std::int32_t index = 0;
    if (Reply().FindTaggedLine("TIME=", &line, &index) != RC_OK) {
        Check(rc == RC_NOT_FOUND && t[0] == kSentinel && real == -7.0, "time read without a time line");
    } else {
        const std::string time_line = line;
        std::size_t at = 0;
        std::string field;
        int read = 0;
        for (std::int32_t value = 0; read < 6; ++read) {
            if (!ReferenceColonField(time_line, &at, 20, &field) || !ReferenceDecimal(field, &value)) break;
            Check(t[read] == value, "time integer");
        }
        for (int k = read; k < 6; ++k) Check(t[k] == kSentinel, "time integer written after a bad one");
        Check(read == 6 ? (rc == RC_OK || rc == RC_INVALID_REQUEST) : rc == RC_INVALID_REQUEST, "time result");
        if (rc == RC_INVALID_REQUEST && read == 6) Check(real == 0.0, "refused real not 0");
    }

    std::int32_t first = kSentinel;
    std::int32_t second = kSentinel;
    const std::int32_t wave_rc = halvik_Get_EventWaveInfo(&first, &second);
    if (Reply().FindTaggedLine("WAVE=", &line, &index) != RC_OK) {
        Check(wave_rc == RC_NOT_FOUND && first == kSentinel && second == kSentinel, "wave read without a line");
        return;
    }
    const std::string wave_line = line;
    std::size_t at = 0;
    std::string field;
    std::int32_t one = 0, two = 0;
    if (!ReferenceColonField(wave_line, &at, 20, &field) || !ReferenceDecimal(field, &one)) {
        Check(wave_rc == RC_INVALID_REQUEST && first == kSentinel && second == kSentinel, "bad first wave number");
        return;
    }
    Check(first == one, "first wave number");
    if (!ReferenceDecimal(wave_line.substr(at), &two)) {
        Check(wave_rc == RC_INVALID_REQUEST && second == kSentinel, "bad second wave number");
        return;
    }
    Check(wave_rc == RC_OK && second == two, "second wave number");
}

void MissingPointers() {
    std::int32_t value = 0;
    char buffer[4];
    Check(halvik_Get_DeviceInfo(1, nullptr, buffer, 4, &value) == RC_BAD_PARAMETER, "device id ptr");
    Check(halvik_Get_LogContents(1, buffer, 4, nullptr) == RC_BAD_PARAMETER, "log copied ptr");
    Check(halvik_Get_EventNumFields(nullptr) == RC_BAD_PARAMETER, "field count ptr");
    Check(halvik_Get_EventFieldValue(nullptr, buffer, 3, &value) == RC_BAD_PARAMETER, "field name ptr");
    Check(halvik_Get_EventWaveInfo(&value, nullptr) == RC_BAD_PARAMETER, "wave ptr");
}

void Accessors(ByteSource& control) {
    CheckLineIndex();
    ServerTexts(control);
    const std::int32_t numbers[] = {1, 2, 3, 0, -1, 10, SmallNumber(control)};
    for (const std::int32_t number : numbers) {
        const std::int32_t size = BufferSize(control);
        DeviceEntry(number, size);
        LogEntry(number, size);
    }
    EventLines();
    EventFields(control);
    if (control.Next() == 0xFF) MissingPointers();
}

}  // namespace
}  // namespace halvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvik::fuzz;
    FuzzInput input(data, size, 3);
    ByteSource& plan = input.Block(0);
    ByteSource& host = input.Block(2);
    FakePeer peer(&input.Block(1), input.stream, input.stream_size, /*gated=*/true);
    InjectAllocationFailure(plan.Next());
    for (int round = 0; round < 16 && !(peer.Drained() && plan.Empty()); ++round) {
        if (!Connected()) halvik_Connect("127.0.0.1", 7000);
        RunCommand(peer, plan);
        Accessors(host);
    }
    StopAllocationFailure();
    halvik_Disconnect();
    CheckNothingHeldAfterTeardown(peer.OpenSockets());
    return 0;
}
