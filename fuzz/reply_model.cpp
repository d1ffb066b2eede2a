/*
 * Turns the raw bytes of one reply into a ReplyModel. ModelOf first tests for an ERROR or WARNING
 * reply, which ends the reading there; otherwise it splits the payload into entries and takes the
 * first as the OK line. The keyword of that line gives the kind, and its tags fill the numbers.
 * The first failure sets rc, and what was read before it stays in the model.
 */
#include "reply_model.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "halvik.h"
#include "reference_fields.h"

namespace halvik::fuzz {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::size_t SkipBlanks(const std::string& text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// Without a NUL, find gives npos and substr keeps the whole string.
std::string UpToNul(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// Lines split at CR LF; lines shorter than 3 characters passed over; runs
// of '>' lines merged without their '>'. The search for CR LF stops at the
// first NUL; the line without one runs to the payload's end, which is what
// its length counts, while its text ends at the NUL.
std::vector<ModelEntry> Split(const std::string& payload) {
    const std::string_view bytes(payload);
    const std::size_t searched = std::min(bytes.find('\0'), bytes.size());
    std::vector<ModelEntry> entries;
    bool run_open = false;
    for (std::size_t at = 0;;) {
        const std::size_t crlf = bytes.find("\r\n", at);
        // A CR LF counts when both its bytes lie before the first NUL; otherwise the rest of the
        // payload is one last line.
        const bool last = crlf == std::string_view::npos || crlf + 1 >= searched;
        const std::size_t end = last ? bytes.size() : crlf;
        std::string_view line = bytes.substr(at, end - at);
        line = line.substr(0, line.find('\0'));
        // The length is measured before the cut at the NUL, so "a", NUL, "b" passes as 3 bytes and
        // is stored as "a". A line that starts with NUL is passed over, which keeps line[0] below
        // within bounds. Lines passed over leave run_open alone, so a short line between two '>'
        // lines does not split their run.
        if (end - at > 2 && bytes[at] != '\0') {
            if (line[0] != '>') {
                run_open = false;
                entries.push_back({std::string(line), 0});
            } else if (run_open) {
                entries.back().text.append("\r\n").append(line.substr(1));
            } else {
                entries.push_back({std::string(line.substr(1)), 1});
                run_open = true;
            }
        }
        if (last) break;
        at = crlf + 2;
    }
    return entries;
}

// Gives the index of the first word that text begins with at that position. It is a prefix match:
// "running" answers 1 in RunState, the same as "RUN".
std::int32_t FirstOf(const char* const* words, std::int32_t count, const std::string& text, std::size_t at) {
    for (std::int32_t i = 0; i < count; ++i) {
        if (BeginsNoCase(text, at, words[i])) return i;
    }
    return -1;
}

std::int32_t RunState(const std::string& text, std::size_t at) {
    static const char* const kStates[] = {"STOP", "RUN", "PAUSE", "IDLE", "ERROR"};
    return FirstOf(kStates, 5, text, at);
}

// The tags of the OK line, each found as a case-sensitive substring
// anywhere from the keyword on.
void ReadTags(const std::string& line, ReplyModel* r) {
    // Searches from the start of the line, so the tags may come in any order. A missing tag leaves
    // npos in at, which the names_a_state lines rely on.
    const auto after = [&](const char* tag, std::size_t* at) {
        const std::size_t found = line.find(tag);
        *at = found == std::string::npos ? found : found + std::strlen(tag);
        return found != std::string::npos;
    };
    std::size_t at = 0;
    std::int32_t value = 0;
    if (after("COUNT=", &at)) r->count = ReferenceDecimal(line.substr(at), &value) ? value : 0;
    if (after("SCRIPT=", &at)) r->script = RunState(line, at);
    // Tests the at left by the SCRIPT= search, so it must come before the next search. The tag
    // counts even when its state word is unknown and script is -1.
    r->names_a_state = at != std::string::npos;
    if (after("DO=", &at)) r->doing = RunState(line, at);
    r->names_a_state = r->names_a_state || at != std::string::npos;
    if (after("EVENT=", &at)) r->event = ReferenceDecimal(line.substr(at), &value) ? value : -1;
    if (after("WAVEINFO=", &at)) r->wave_info = ReferenceDecimal(line.substr(at), &value) ? value : -1;
    if (!after("WAVEBLOCK=", &at)) return;
    // "WAVEBLOCK=4:1" is cut at the colon into "4" and "1". With no colon after at most 100
    // characters, both block fields stay -1 and rc is unchanged.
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

// "ERROR" or "WARNING", blanks, then the text to the end; true when the
// payload is such a reply.
bool ServerText(const std::string& text, ReplyModel* r) {
    for (const bool error : {true, false}) {
        const char* word = error ? "ERROR" : "WARNING";
        if (!BeginsNoCase(text, 0, word)) continue;
        const std::size_t start = SkipBlanks(text, std::strlen(word));
        // The bare word with nothing but blanks after it is a malformed reply, with neither flag
        // set.
        if (start == text.size()) {
            r->rc = RC_BAD_OK_RESPONSE;
            return true;
        }
        (error ? r->has_error : r->has_warning) = true;
        (error ? r->error : r->warning) = text.substr(start);
        r->rc = error ? RC_SERVER_ERROR : RC_SERVER_WARNING;
        return true;
    }
    return false;
}

}  // namespace

bool BeginsNoCase(const std::string& text, std::size_t at, const std::string& word) {
    // The first test keeps the unsigned subtraction from wrapping when at is past the end.
    if (at > text.size() || text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (Upper(text[at + i]) != Upper(word[i])) return false;
    }
    return true;
}

std::string Compacted(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') out += c;
    }
    return out;
}

std::int32_t ReplyModel::Find(const std::string& tag, std::string* after) const {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].continued != 0 || !BeginsNoCase(entries[i].text, 0, tag)) continue;
        if (after != nullptr) *after = entries[i].text.substr(tag.size());
        return static_cast<std::int32_t>(i);
    }
    return -1;
}

ReplyModel ModelOf(const std::string& payload) {
    ReplyModel r;
    if (ServerText(UpToNul(payload), &r)) return r;
    // Split gets the uncut payload, because the length of the last line includes bytes after a
    // NUL.
    r.entries = Split(payload);
    if (r.entries.empty()) {
        r.rc = RC_UNKNOWN_FORMAT;
        return r;
    }
    const std::string& line = r.entries[0].text;
    // In "OK  GET STATUS" the keyword starts at 4 and kind becomes 3, its index in kKeywords. An
    // entry shorter than 2 characters fails the "OK" test below, before the position is used.
    const std::size_t keyword = SkipBlanks(line, 2);
    if (!BeginsNoCase(line, 0, "OK") || keyword == line.size()) {
        r.rc = RC_BAD_OK_RESPONSE;
        return r;
    }
    static const char* const kKeywords[] = {"DO", "EXIT", "FILE", "GET", "RESET", "SCRIPT", "DEV"};
    r.kind = FirstOf(kKeywords, 7, line, keyword);
    if (r.kind < 0) {
        r.rc = RC_NO_COMMAND_NAME;
        return r;
    }
    ReadTags(line.substr(keyword), &r);
    return r;
}

}  // namespace halvik::fuzz
