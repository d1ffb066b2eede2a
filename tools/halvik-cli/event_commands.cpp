// events: walk a device's event list and print each event in full.
#include <cstdio>

#include "commands.h"
#include "records.h"
#include "server_reads.h"
#include "time_text.h"

namespace halvik_cli {
namespace {

Json ToJson(const std::string& device, const EventRecord& e) {
    Json fields = Json::array();
    for (const auto& [name, value] : e.fields) fields.push_back({{"name", name}, {"value", value}});
    Json out = {{"device", device}, {"number", e.number}, {"type", e.type}, {"type_text", e.type_text}};
    // ISO 8601, null when there is no time or its numbers name none; the
    // numbers themselves stay under time_parts through release 1.6.
    const std::string iso = IsoTime(e);
    out["time"] = iso.empty() ? Json(nullptr) : Json(iso);
    out["time_parts"] = e.has_time ? Json(std::vector<std::int32_t>(e.time, e.time + 6)) : Json(nullptr);
    out["time_real"] = e.has_time ? Json(e.time_real) : Json(nullptr);
    out["wave"] = e.has_wave ? Json({e.wave[0], e.wave[1]}) : Json(nullptr);
    out["fields"] = fields;
    return out;
}

void Print(const EventRecord& e) {
    std::printf("event %d  type %d %s\n", e.number, e.type, e.type_text.c_str());
    if (e.has_time) {
        const std::int32_t* t = e.time;
        std::printf("    time  %04d-%02d-%02d %02d:%02d:%02d  +%.9g\n", t[0], t[1], t[2], t[3], t[4], t[5],
                    e.time_real);
    }
    if (e.has_wave) std::printf("    wave  %d:%d\n", e.wave[0], e.wave[1]);
    for (const auto& [name, value] : e.fields) std::printf("    %s = %s\n", name.c_str(), value.c_str());
}

}  // namespace

int RunEvents(Context& ctx, const EventOptions& options) {
    if (int rc = EnsureConnected(ctx, "events")) return rc;
    const std::string from = CLI::detail::to_lower(options.from);
    // From the current event the walk goes on after it: that one was shown
    // by the walk that got there.
    const std::int32_t start = from == "last" ? ES_LAST : from == "current" ? ES_NEXT : ES_FIRST;
    const std::int32_t step = from == "last" ? ES_PREV : ES_NEXT;
    Json list = Json::array();
    std::string end;
    int shown = 0;
    const std::int32_t rc = WalkEvents(
        ctx.session, options.device[0], start, step, options.count,
        [&ctx, &list, &shown, &options](const EventRecord& event) {
            ++shown;
            if (ctx.json) {
                list.push_back(ToJson(options.device, event));
            } else {
                Print(event);
            }
        },
        &end);
    if (rc != RC_OK) return Fail(ctx, "events", rc);
    if (ctx.json) {
        Json out = {{"device", options.device}, {"events", list}};
        if (!end.empty()) out["end"] = end;
        PrintJson(out);
    } else if (shown == 0 && !end.empty()) {
        // Nothing shown: the server's warning explains the empty list.
        std::fprintf(stderr, "halvik: events: %s\n", end.c_str());
    }
    return kExitOk;
}

}  // namespace halvik_cli
