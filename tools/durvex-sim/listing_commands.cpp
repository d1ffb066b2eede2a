// GET DEVICES and GET LOG.
#include <cctype>

#include "commands.h"
#include "reply.h"

namespace durvex {
namespace {

// Compares byte by byte and ignores case. The casts matter because std::tolower is undefined for a
// negative char, which a byte from 0x80 up can be.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Clients pass over lines shorter than three characters, so a short
// contents line is padded to stay visible.
std::string ContentsLine(std::string text) {
    while (text.size() < 2) text += ' ';
    // With the '>' that Continuation puts in front, two characters make three: an empty log line
    // goes out as '>' and two spaces.
    return text;
}

}  // namespace

std::string HandleGetDevices(const DataSet& data) {
    const auto& devices = data.devices;
    ReplyBuilder reply("GET DEVICES COUNT=" + std::to_string(devices.size()));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const Device& d = devices[i];
        reply.Line("DEV" + std::to_string(i + 1) + "=" + d.name + ":" + d.id + ":" + d.description);
    }
    return reply.Payload();
}

std::string HandleGetLog(const DataSet& data, const CommandLine& line) {
    const std::string wanted = line.After(2);
    std::vector<const Log*> logs;
    for (const Log& log : data.logs) {
        if (wanted.empty() || SameName(log.name, wanted)) logs.push_back(&log);
    }
    // Only a name that matches nothing is an error; an unnamed request on a set without logs still
    // answers OK with COUNT=0.
    if (!wanted.empty() && logs.empty()) return ErrorReply("No such log: " + Printable(wanted));
    ReplyBuilder reply("GET LOG COUNT=" + std::to_string(logs.size()));
    for (std::size_t i = 0; i < logs.size(); ++i) {
        // The number is the position among the selected logs, so a single match is LOG1 even when
        // it stands third in data.logs.
        reply.Line("LOG" + std::to_string(i + 1) + "=" + logs[i]->name + ":" + std::to_string(logs[i]->lines.size()) +
                   " lines");
        for (const std::string& text : logs[i]->lines) reply.Continuation(ContentsLine(text));
    }
    return reply.Payload();
}

}  // namespace durvex
