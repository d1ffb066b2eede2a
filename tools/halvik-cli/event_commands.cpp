// events: walk a device's event list and print each event in full.
#include <cstdio>

#include "commands.h"
#include "halvik.h"
#include "text_copy.h"

namespace halvik_cli {
namespace {

// A server that never reports the end of its list still ends the walk.
constexpr int kMostEvents = 100000;

struct EventRecord {
  std::int32_t number = -1;
  std::int32_t type = -1;
  std::string typeText;
  bool hasTime = false;
  std::int32_t time[6] = {};
  double timeReal = 0.0;
  bool hasWave = false;
  std::int32_t wave[2] = {};
  std::vector<std::pair<std::string, std::string>> fields;
};

std::int32_t ReadFields(EventRecord* e) {
  std::int32_t count = 0;
  std::int32_t rc = halvik_Get_EventNumFields(&count);
  for (std::int32_t i = 1; rc == RC_OK && i <= count; ++i) {
    std::string name;
    std::string value;
    rc = CopyTerminated([i](char* b, std::int32_t m, std::int32_t* c) { return halvik_Get_EventFieldName(i, b, m, c); },
                        &name);
    if (rc != RC_OK) break;
    // "name=" picks this very field even when an earlier one starts with the name.
    const std::string key = name.find('=') == std::string::npos ? name + "=" : name;
    const auto byKey = [&key](char* b, std::int32_t m, std::int32_t* c) {
      return halvik_Get_EventFieldValue(key.c_str(), b, m, c);
    };
    if (CopyTerminated(byKey, &value) == RC_NOT_FOUND) {
      rc = CopyTerminated([&name](char* b, std::int32_t m, std::int32_t* c) {
        return halvik_Get_EventFieldValue(name.c_str(), b, m, c);
      }, &value);
    }
    if (rc == RC_NOT_FOUND) rc = RC_OK;  // a field without '=' has no value
    e->fields.emplace_back(name, value);
  }
  return rc;
}

// The rest of the event after halvik_DEV_GET_EVENT succeeded.
std::int32_t ReadDetails(EventRecord* e) {
  std::int32_t* t = e->time;
  std::int32_t rc = halvik_Get_EventTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &e->timeReal);
  if (rc != RC_OK && rc != RC_NOT_FOUND) return rc;
  e->hasTime = rc == RC_OK;
  rc = halvik_Get_EventWaveInfo(&e->wave[0], &e->wave[1]);
  if (rc != RC_OK && rc != RC_NOT_FOUND) return rc;
  e->hasWave = rc == RC_OK;
  return ReadFields(e);
}

std::int32_t FetchEvent(char device, std::int32_t selector, EventRecord* e) {
  *e = EventRecord{};
  std::int32_t rc = CopyBounded(
      [device, selector, e](char* buffer, std::int32_t count, std::int32_t* length) {
        return halvik_DEV_GET_EVENT(device, selector, &e->number, &e->type, buffer, count, length);
      },
      &e->typeText);
  return rc == RC_OK ? ReadDetails(e) : rc;
}

Json ToJson(const EventRecord& e) {
  Json fields = Json::array();
  for (const auto& [name, value] : e.fields) fields.push_back({{"name", name}, {"value", value}});
  Json out = {{"number", e.number}, {"type", e.type}, {"type_text", e.typeText}};
  out["time"] = e.hasTime ? Json(std::vector<std::int32_t>(e.time, e.time + 6)) : Json(nullptr);
  out["time_real"] = e.hasTime ? Json(e.timeReal) : Json(nullptr);
  out["wave"] = e.hasWave ? Json({e.wave[0], e.wave[1]}) : Json(nullptr);
  out["fields"] = fields;
  return out;
}

void Print(const EventRecord& e) {
  std::printf("event %d  type %d %s\n", e.number, e.type, e.typeText.c_str());
  if (e.hasTime) {
    const std::int32_t* t = e.time;
    std::printf("    time  %04d-%02d-%02d %02d:%02d:%02d  +%.9g\n", t[0], t[1], t[2], t[3], t[4], t[5], e.timeReal);
  }
  if (e.hasWave) std::printf("    wave  %d:%d\n", e.wave[0], e.wave[1]);
  for (const auto& [name, value] : e.fields) std::printf("    %s = %s\n", name.c_str(), value.c_str());
}

}  // namespace

int RunEvents(Context& ctx, const EventOptions& options) {
  if (int rc = EnsureConnected(ctx)) return rc;
  const char device = options.device[0];
  const std::string from = CLI::detail::to_lower(options.from);
  const std::int32_t start = from == "last" ? ES_LAST : from == "current" ? ES_CURRENT : ES_FIRST;
  const std::int32_t step = from == "last" ? ES_PREV : ES_NEXT;
  const int limit = options.count > 0 ? options.count : kMostEvents;
  Json list = Json::array();
  int shown = 0;
  EventRecord event;
  std::string note;
  for (int n = 0; n < limit; ++n) {
    const std::int32_t rc = FetchEvent(device, n == 0 ? start : step, &event);
    // The server warns at the end of the list; that ends the walk.
    if (rc == RC_SERVER_WARNING) {
      note = ServerText(rc);
      break;
    }
    if (rc != RC_OK) return Fail(ctx, "events", rc);
    ++shown;
    if (ctx.json) {
      list.push_back(ToJson(event));
    } else {
      Print(event);
    }
  }
  // A warning at the very start explains an empty list.
  if (shown == 0 && !note.empty() && !ctx.json) std::fprintf(stderr, "halvik: events: %s\n", note.c_str());
  if (ctx.json) {
    Json out = {{"device", options.device}, {"events", list}};
    if (!note.empty()) out["end"] = note;
    PrintJson(out);
  }
  return kExitOk;
}

}  // namespace halvik_cli
