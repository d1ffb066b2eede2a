// An independent reading of one reply payload, written from the reply
// grammar alone (no library code): its form, the error or warning text,
// every indexed entry with continuation runs merged, the keyword and the
// tagged numbers of the OK line. The fuzz targets check the library's
// parsed reply, and every export's values, against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvik::fuzz {

struct ModelEntry {
    std::string text;
    std::int32_t continued;  // 1 for a merged run of '>' lines
};

struct ReplyModel {
    std::int32_t rc = 0;  // what parsing the payload answers
    bool has_error = false, has_warning = false;
    std::string error, warning;
    std::vector<ModelEntry> entries;
    std::int32_t kind = -1;  // the CommandKind after "OK", or -1
    std::int32_t count = 0, script = -1, doing = -1, event = -1, wave_info = -1;
    bool names_a_state = false;  // the OK line holds SCRIPT= or DO=
    std::int32_t block_waveform = -1, block_number = -1;

    // The first ordinary entry that begins with tag, letter case aside: its
    // index, with the text after the tag in *after; -1 when none does.
    std::int32_t Find(const std::string& tag, std::string* after) const;
};

// The model of a payload of any bytes (NULs included). An empty model
// (ReplyModel{}) is a session that has parsed nothing yet.
ReplyModel ModelOf(const std::string& payload);

// text[at..] begins with word, ASCII letter case aside.
bool BeginsNoCase(const std::string& text, std::size_t at, const std::string& word);
// The text without CR, LF, space and tab.
std::string Compacted(const std::string& text);

}  // namespace halvik::fuzz
