// The reply parser over an arbitrary payload (the whole input), compared
// field by field with an independent reference parser written from the
// reply grammar: the classification, the error and warning texts, every
// indexed entry, the keyword and the tagged numbers of the OK line, tag
// look-up and compaction.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fake_peer.h"
#include "halvik.h"
#include "host_checks.h"
#include "parse/parsed_response.h"
#include "reference_fields.h"
#include "core/allocator.h"

namespace halvik::fuzz {
namespace {

struct Entry {
    std::string text;
    std::int32_t continued;
};

struct Reference {
    std::int32_t rc = RC_OK;
    bool has_error = false, has_warning = false;
    std::string error, warning;
    std::vector<Entry> entries;
    std::int32_t kind = -1, count = 0, script = -1, doing = -1, event = -1, wave_info = -1;
    std::int32_t block_waveform = -1, block_number = -1;
};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// text begins with word, letter case ignored over the word's length.
bool BeginsWith(const std::string& text, std::size_t at, const char* word) {
    const std::size_t length = std::strlen(word);
    if (text.size() - std::min(at, text.size()) < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (Upper(text[at + i]) != Upper(word[i])) return false;
    }
    return true;
}

std::size_t SkipBlanks(const std::string& text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

std::string UpToNul(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// Lines split at CR LF; short lines passed over; runs of '>' lines merged.
// The split sees the text up to its first NUL only.
std::vector<Entry> Split(const std::string& payload) {
    const std::string text = UpToNul(payload);
    std::vector<Entry> entries;
    bool run_open = false;
    for (std::size_t at = 0;;) {
        const std::size_t crlf = text.find("\r\n", at);
        const bool last = crlf == std::string::npos;
        const std::string segment = text.substr(at, (last ? text.size() : crlf) - at);
        if (segment.size() > 2) {
            if (segment[0] == '>') {
                if (!run_open) {
                    entries.push_back({segment.substr(1), 1});
                } else {
                    entries.back().text += "\r\n" + segment.substr(1);
                }
                run_open = true;
            } else {
                run_open = false;
                entries.push_back({segment, 0});
            }
        }
        if (last) break;
        at = crlf + 2;
    }
    return entries;
}

std::int32_t RunState(const std::string& text, std::size_t at) {
    static const char* const kStates[] = {"STOP", "RUN", "PAUSE", "IDLE", "ERROR"};
    for (std::int32_t i = 0; i < 5; ++i) {
        if (BeginsWith(text, at, kStates[i])) return i;
    }
    return -1;
}

void ReadTags(const std::string& line, Reference* r) {
    const auto after = [&](const char* tag, std::size_t* at) {
        const std::size_t found = line.find(tag);
        *at = found == std::string::npos ? found : found + std::strlen(tag);
        return found != std::string::npos;
    };
    std::size_t at = 0;
    std::int32_t value = 0;
    if (after("COUNT=", &at)) r->count = ReferenceDecimal(line.substr(at), &value) ? value : 0;
    if (after("SCRIPT=", &at)) r->script = RunState(line, at);
    if (after("DO=", &at)) r->doing = RunState(line, at);
    if (after("EVENT=", &at)) r->event = ReferenceDecimal(line.substr(at), &value) ? value : -1;
    if (after("WAVEINFO=", &at)) r->wave_info = ReferenceDecimal(line.substr(at), &value) ? value : -1;
    if (!after("WAVEBLOCK=", &at)) return;
    std::size_t length = 0;
    while (length < 100 && at + length < line.size() && line[at + length] != ':') ++length;
    if (at + length >= line.size() || line[at + length] != ':') return;
    if (!ReferenceDecimal(line.substr(at, length), &value)) {
        r->rc = RC_INVALID_REQUEST;
        return;
    }
    r->block_waveform = value;
    if (!ReferenceDecimal(line.substr(at + length + 1), &value)) {
        r->rc = RC_INVALID_REQUEST;
        return;
    }
    r->block_number = value;
}

Reference Parse(const std::string& payload) {
    Reference r;
    const std::string text = UpToNul(payload);
    for (const bool error : {true, false}) {
        const char* word = error ? "ERROR" : "WARNING";
        if (!BeginsWith(text, 0, word)) continue;
        const std::size_t start = SkipBlanks(text, std::strlen(word));
        if (start == text.size()) {
            r.rc = RC_BAD_OK_RESPONSE;
            return r;
        }
        (error ? r.has_error : r.has_warning) = true;
        (error ? r.error : r.warning) = text.substr(start);
        r.rc = error ? RC_SERVER_ERROR : RC_SERVER_WARNING;
        return r;
    }
    r.entries = Split(payload);
    if (r.entries.empty()) {
        r.rc = RC_UNKNOWN_FORMAT;
        return r;
    }
    const std::string& line = r.entries[0].text;
    if (!BeginsWith(line, 0, "OK") || SkipBlanks(line, 2) == line.size()) {
        r.rc = RC_BAD_OK_RESPONSE;
        return r;
    }
    const std::size_t keyword = SkipBlanks(line, 2);
    static const char* const kKeywords[] = {"DO", "EXIT", "FILE", "GET", "RESET", "SCRIPT", "DEV"};
    for (std::int32_t i = 0; i < 7 && r.kind < 0; ++i) {
        if (BeginsWith(line, keyword, kKeywords[i])) r.kind = i;
    }
    if (r.kind < 0) {
        r.rc = RC_NO_COMMAND_NAME;
        return r;
    }
    ReadTags(line.substr(keyword), &r);
    return r;
}

std::string Compacted(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') out += c;
    }
    return out;
}

// ---- comparison ---------------------------------------------------------------

std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

void CheckEntries(const Reference& r, bool compacted) {
    Check(Reply().GetLineCount() == static_cast<std::int32_t>(r.entries.size()), "line count");
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
        std::int32_t continued = -1;
        char* text = nullptr;
        Check(Reply().GetLine(static_cast<std::int32_t>(i), &continued, &text) == RC_OK, "GetLine");
        Check(continued == r.entries[i].continued, "continued flag");
        const std::string want = compacted ? Compacted(r.entries[i].text) : r.entries[i].text;
        Check(Text(text) == want, "entry text");
    }
}

void CheckFields(const Reference& r, std::int32_t rc, std::int32_t kind) {
    Check(rc == r.rc, "parse result");
    Check(Reply().GetCommandKind() == r.kind && (r.kind < 0 || kind == r.kind), "command kind");
    Check(Reply().GetCount() == r.count && Reply().GetEventNumber() == r.event, "count or event");
    Check(Reply().GetWaveInfoNumber() == r.wave_info, "waveform description number");
    Check(Reply().GetWaveBlockWaveform() == r.block_waveform && Reply().GetWaveBlockNumber() == r.block_number,
          "waveform block numbers");
    std::int32_t script = -7, doing = -7;
    Reply().GetRunStates(&script, &doing);
    Check(script == r.script && doing == r.doing, "run states");
    Check((Reply().GetErrorText() != nullptr) == r.has_error && Text(Reply().GetErrorText()) == r.error,
          "error text");
    Check((Reply().GetWarningText() != nullptr) == r.has_warning && Text(Reply().GetWarningText()) == r.warning,
          "warning text");
}

// The tag look-up: the first ordinary entry that begins with the tag.
void CheckTag(const Reference& r, const std::string& tag) {
    char* text = nullptr;
    std::int32_t index = -7;
    const std::int32_t rc = Reply().FindTaggedLine(tag.c_str(), &text, &index);
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
        if (r.entries[i].continued != 0 || !BeginsWith(r.entries[i].text, 0, tag.c_str())) continue;
        Check(rc == RC_OK && index == static_cast<std::int32_t>(i), "tagged line not found first");
        Check(Text(text) == r.entries[i].text.substr(tag.size()), "text after the tag");
        return;
    }
    Check(rc == RC_NOT_FOUND && index == -7 && text == nullptr, "tag found that is not there");
}

}  // namespace
}  // namespace halvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvik;
    using namespace halvik::fuzz;
    if (size > 0x7FFF) return 0;
    // Exactly the payload's bytes, so a read beyond them is caught.
    const std::vector<char> payload(data, data + size);
    const std::string bytes(payload.begin(), payload.end());
    const Reference expected = Parse(bytes);
    std::int32_t kind = -9;
    const std::int32_t rc = Reply().Parse(size > 0 ? payload.data() : nullptr,
                                                 static_cast<std::int32_t>(size), &kind);
    CheckFields(expected, rc, kind);
    if (expected.kind < 0) Check(kind == -9, "kind written without a keyword");
    CheckEntries(expected, false);
    static const char* const kTags[] = {"DEV1=", "LOG1=", "TYPE=", "TIME=", "WAVE=", "INFO=", "BLOCK=", "OK"};
    for (const char* tag : kTags) CheckTag(expected, tag);
    for (const Entry& entry : expected.entries) CheckTag(expected, entry.text.substr(0, 4));
    std::int32_t continued = 0;
    char* text = nullptr;
    const auto lines = static_cast<std::int32_t>(expected.entries.size());
    Check(Reply().GetLine(lines, &continued, &text) == RC_BAD_PARAMETER, "GetLine past the end");
    Check(Reply().CompactLine(-1) == RC_BAD_PARAMETER && Reply().CompactLine(lines) == RC_BAD_PARAMETER,
          "CompactLine out of range");
    for (std::int32_t i = lines - 1; i >= 0; --i) Check(Reply().CompactLine(i) == RC_OK, "CompactLine");
    CheckEntries(expected, true);
    Reply().Release();
    Check(mem::LiveBlocks() == 0, "a block held after release");
    return 0;
}
