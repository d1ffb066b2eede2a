// The reply parser over an arbitrary payload (the whole input), compared
// field by field with an independent reference parser written from the
// reply grammar: the classification, the error and warning texts, every
// indexed entry, the keyword and the tagged numbers of the OK line, tag
// look-up and compaction.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/allocator.h"
#include "fake_peer.h"
#include "halvik.h"
#include "host_checks.h"
#include "parse/parsed_response.h"
#include "reply_model.h"

namespace halvik::fuzz {
namespace {

using Reference = ReplyModel;
using Entry = ModelEntry;

// ---- comparison ---------------------------------------------------------------

std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

void CheckEntries(const Reference& r, bool compacted) {
    Check(Reply().GetLineCount() == static_cast<std::int32_t>(r.entries.size()), "line count");
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
        std::int32_t continued = -1;
        char* text = nullptr;
        Check(Reply().GetLine(static_cast<std::int32_t>(i), &continued, &text) == RC_OK, "GetLine");
        Check(continued == r.entries[i].continued, "continued flag");
        const std::string& entry = r.entries[i].text;
        Check(text != nullptr && (compacted ? Compacted(entry) == text : entry == text), "entry text");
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
    Check((Reply().GetErrorText() != nullptr) == r.has_error && Text(Reply().GetErrorText()) == r.error, "error text");
    Check((Reply().GetWarningText() != nullptr) == r.has_warning && Text(Reply().GetWarningText()) == r.warning,
          "warning text");
}

// The tag look-up: the first ordinary entry that begins with the tag.
void CheckTag(const Reference& r, const std::string& tag) {
    char* text = nullptr;
    std::int32_t index = -7;
    const std::int32_t rc = Reply().FindTaggedLine(tag.c_str(), &text, &index);
    std::string after;
    const std::int32_t expected = r.Find(tag, &after);
    if (expected < 0) {
        Check(rc == RC_NOT_FOUND && index == -7 && text == nullptr, "tag found that is not there");
        return;
    }
    Check(rc == RC_OK && index == expected, "tagged line not found first");
    Check(Text(text) == after, "text after the tag");
}

// Tags taken from the entries themselves: a few, spread over the reply, so
// that the look-ups stay linear in its length.
std::vector<std::string> TagsFrom(const Reference& r) {
    constexpr std::size_t kTags = 16;
    std::vector<std::string> tags;
    const std::size_t step = r.entries.size() / kTags + 1;
    for (std::size_t i = 0; i < r.entries.size(); i += step) tags.push_back(r.entries[i].text.substr(0, 4));
    if (!r.entries.empty()) tags.push_back(r.entries.back().text.substr(0, 4));
    return tags;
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
    const Reference expected = ModelOf(bytes);
    std::int32_t kind = -9;
    const std::int32_t rc = Reply().Parse(size > 0 ? payload.data() : nullptr, static_cast<std::int32_t>(size), &kind);
    CheckFields(expected, rc, kind);
    if (expected.kind < 0) Check(kind == -9, "kind written without a keyword");
    CheckEntries(expected, false);
    static const char* const kTags[] = {"DEV1=", "LOG1=", "TYPE=", "TIME=", "WAVE=", "INFO=", "BLOCK=", "OK"};
    for (const char* tag : kTags) CheckTag(expected, tag);
    for (const std::string& tag : TagsFrom(expected)) CheckTag(expected, tag);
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
