/*
 * Checks the fixed replies that a data file defines and serves them by command text. The check and
 * the lookup table reduce a command to the same key, so two commands that the check calls equal
 * are also equal in the table. Reply sizes are measured on the payload that DialoguePayload
 * builds, which is also what the table stores. The table repeats none of the checks, so a list
 * should pass CheckDialogues before a table is made from it.
 */
#include "dialogues.h"

#include <array>

#include "frame.h"
#include "reply.h"

namespace durvex {
namespace {

// The command families the simulator answers itself, by their leading
// words; "*" stands for any word (a device identifier).
constexpr std::array<std::array<const char*, 4>, 15> kBuiltIn = {{
    {"GET", "STATUS"},
    {"GET", "DEVICES"},
    {"GET", "LOG"},
    {"RESET"},
    {"EXIT"},
    {"DO"},
    {"FILE", "OPEN"},
    {"SCRIPT", "SOURCE"},
    {"SCRIPT", "RUN"},
    {"SCRIPT", "PAUSE"},
    {"SCRIPT", "RESUME"},
    {"SCRIPT", "END"},
    {"DEV", "*", "GET", "EVENT"},
    {"DEV", "*", "GET", "WAVEINFO"},
    {"DEV", "*", "GET", "WAVEBLOCK"},
}};

// The words in capitals, one blank apart: what matching compares.
std::string Key(const CommandLine& line) {
    std::string key;
    for (std::size_t i = 0; i < line.Size(); ++i) {
        if (i > 0) key += ' ';
        key += line.Upper(i);
    }
    return key;
}

// A family matches as a prefix: "GET STATUS now" is built in, but "GET TIME" and "DEV A GET" are
// not. Unused places in a family are null pointers, which end the inner loop, and the size test
// must come before Upper(i) is compared.
bool IsBuiltIn(const CommandLine& line) {
    for (const auto& family : kBuiltIn) {
        bool matches = true;
        for (std::size_t i = 0; i < family.size() && family[i] && matches; ++i) {
            matches = i < line.Size() && (std::string_view(family[i]) == "*" || line.Upper(i) == family[i]);
        }
        if (matches) return true;
    }
    return false;
}

// The words are the keys that ReadDialogue accepts, so the place named in a problem can be found
// in the data file.
const char* ReplyKey(Dialogue::Kind kind) {
    switch (kind) {
        case Dialogue::Kind::Ok:
            return "ok";
        case Dialogue::Kind::Warning:
            return "warning";
        case Dialogue::Kind::Error:
            return "error";
    }
    return "ok";
}

// Returns the end of a sentence that CheckDialogues starts with the place, or nothing when the
// command is good. Counting words also refuses a command made of blanks only. A command over
// kMaxCommand could never match, since FrameReader does not deliver its text.
std::string CheckCommand(const std::string& command) {
    const CommandLine line(command);
    if (line.Size() == 0) return "must not be empty";
    if (HasControl(command)) return "holds a control character";
    if (command.size() > kMaxCommand)
        return "is longer than the " + std::to_string(kMaxCommand) + " bytes of a command";
    if (IsBuiltIn(line)) return "'" + command + "' is a built-in command";
    return {};
}

// Warnings and errors must have one line because DialoguePayload uses only the first for them;
// further lines would be lost silently.
std::string CheckReply(const Dialogue& dialogue) {
    if (dialogue.lines.empty() || dialogue.lines[0].empty()) return "must not be empty";
    if (dialogue.kind != Dialogue::Kind::Ok && dialogue.lines.size() != 1) return "must be one line";
    for (std::size_t i = 0; i < dialogue.lines.size(); ++i) {
        if (HasControl(dialogue.lines[i])) {
            return dialogue.lines.size() == 1 ? "holds a control character"
                                              : "line " + std::to_string(i + 1) + " holds a control character";
        }
    }
    // The size is taken from the finished payload, since the builders add text to the given lines.
    // The 2 stands for the STX and ETX that Frame puts around it.
    const std::size_t size = DialoguePayload(dialogue).size();
    if (size + 2 > kReplyLimit) return "a reply of " + std::to_string(size) + " bytes exceeds the frame limit";
    return {};
}

}  // namespace

std::string DialoguePayload(const Dialogue& dialogue) {
    const std::string first = dialogue.lines.empty() ? std::string() : dialogue.lines[0];
    if (dialogue.kind == Dialogue::Kind::Error) return ErrorReply(first);
    if (dialogue.kind == Dialogue::Kind::Warning) return WarningReply(first);
    ReplyBuilder reply(first);
    for (std::size_t i = 1; i < dialogue.lines.size(); ++i) reply.Line(dialogue.lines[i]);
    return reply.Payload();
}

// Stops at the first problem. The map remembers the index where each key first appeared, so "ping
// host" at 0 and "PING  Host" at 2 give "dialogues[2].command: the same command as dialogues[0]".
std::string CheckDialogues(const std::vector<Dialogue>& dialogues) {
    std::unordered_map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < dialogues.size(); ++i) {
        const Dialogue& d = dialogues[i];
        const std::string where = "dialogues[" + std::to_string(i) + "].";
        if (std::string problem = CheckCommand(d.command); !problem.empty()) return where + "command: " + problem;
        const auto [it, fresh] = seen.emplace(Key(CommandLine(d.command)), i);
        if (!fresh) return where + "command: the same command as dialogues[" + std::to_string(it->second) + "]";
        if (std::string problem = CheckReply(d); !problem.empty()) return where + ReplyKey(d.kind) + ": " + problem;
    }
    return {};
}

// Payloads are built once here and not per request. emplace keeps the first entry if a key occurs
// twice.
DialogueTable::DialogueTable(const std::vector<Dialogue>& dialogues) {
    for (const Dialogue& d : dialogues) replies_.emplace(Key(CommandLine(d.command)), DialoguePayload(d));
}

// The pointer leads into the table and is valid as long as the table is. The empty test spares
// building a key when there are no dialogues.
const std::string* DialogueTable::Find(const CommandLine& line) const {
    if (replies_.empty()) return nullptr;
    const auto it = replies_.find(Key(line));
    return it == replies_.end() ? nullptr : &it->second;
}

}  // namespace durvex
