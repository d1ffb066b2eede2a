// devices and logs.
#include <cstdio>

#include "commands.h"
#include "halvik.h"
#include "text_copy.h"

namespace halvik_cli {
namespace {

struct DeviceEntry {
  std::int32_t number;
  std::int32_t id;  // 0 when the entry names none
  std::string text;
};

// The entry's text split at the colons around the identifier.
std::pair<std::string, std::string> NameAndDescription(const std::string& text) {
  const std::size_t first = text.find(':');
  if (first == std::string::npos) return {text, ""};
  const std::size_t second = text.find(':', first + 1);
  return {text.substr(0, first), second == std::string::npos ? "" : text.substr(second + 1)};
}

std::int32_t ReadDevice(std::int32_t number, DeviceEntry* entry) {
  entry->number = number;
  entry->id = 0;
  return CopyBounded(
      [number, entry](char* buffer, std::int32_t count, std::int32_t* copied) {
        return halvik_Get_DeviceInfo(number, &entry->id, buffer, count, copied);
      },
      &entry->text);
}

void PrintDevices(const Context& ctx, const std::vector<DeviceEntry>& devices) {
  if (ctx.json) {
    Json list = Json::array();
    for (const DeviceEntry& d : devices) {
      const auto [name, description] = NameAndDescription(d.text);
      list.push_back({{"number", d.number},
                      {"id", d.id ? Json(std::string(1, static_cast<char>(d.id))) : Json(nullptr)},
                      {"name", name},
                      {"description", description},
                      {"text", d.text}});
    }
    PrintJson(Json{{"devices", list}});
    return;
  }
  std::printf("%-3s %-3s %-20s %s\n", "#", "ID", "NAME", "DESCRIPTION");
  for (const DeviceEntry& d : devices) {
    const auto [name, description] = NameAndDescription(d.text);
    std::printf("%-3d %-3c %-20s %s\n", d.number, d.id ? static_cast<char>(d.id) : '?', name.c_str(),
                description.c_str());
  }
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size() && !text.empty()) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

struct LogEntry {
  std::int32_t number = 0;
  std::string text;
  std::int32_t length = 0;  // of the contents
  std::string contents;
};

std::int32_t ReadLogInfo(std::int32_t number, LogEntry* entry) {
  *entry = LogEntry{number, "", 0, ""};
  return CopyBounded(
      [entry](char* buffer, std::int32_t size, std::int32_t* copied) {
        return halvik_Get_LogInfo(entry->number, buffer, size, &entry->length, copied);
      },
      &entry->text);
}

// The contents length is known, so one buffer of length + 1 holds them all.
std::int32_t ReadLogContents(LogEntry* entry) {
  if (entry->length <= 0) return RC_OK;
  std::vector<char> buffer(static_cast<std::size_t>(entry->length) + 1, '\0');
  std::int32_t copied = 0;
  const std::int32_t rc = halvik_Get_LogContents(entry->number, buffer.data(), entry->length + 1, &copied);
  entry->contents.assign(buffer.data(), static_cast<std::size_t>(copied < 0 ? entry->length : copied));
  return rc;
}

void PrintLog(const LogEntry& entry) {
  std::printf("%-3d %s  (%d characters of contents)\n", entry.number, entry.text.c_str(), entry.length);
  for (const std::string& line : SplitLines(entry.contents)) std::printf("      %s\n", line.c_str());
}

}  // namespace

int RunDevices(Context& ctx) {
  if (int rc = EnsureConnected(ctx)) return rc;
  std::int32_t count = 0;
  std::int32_t rc = halvik_GET_DEVICES(&count);
  if (rc != RC_OK) return Fail(ctx, "devices", rc);
  // Servers may number entries from 0 or from 1.
  DeviceEntry entry;
  const std::int32_t firstNumber = ReadDevice(0, &entry) == RC_NOT_FOUND ? 1 : 0;
  std::vector<DeviceEntry> devices;
  for (std::int32_t n = firstNumber; n < firstNumber + count; ++n) {
    rc = ReadDevice(n, &entry);
    if (rc == RC_NOT_FOUND) {
      std::fprintf(stderr, "halvik: devices: the reply lacks device %d\n", n);
      continue;
    }
    if (rc != RC_OK && rc != RC_UNKNOWN_FORMAT) return Fail(ctx, "devices", rc);
    devices.push_back(entry);
  }
  PrintDevices(ctx, devices);
  return kExitOk;
}

int RunLogs(Context& ctx, const std::string& argument, bool contents) {
  if (int rc = EnsureConnected(ctx)) return rc;
  std::int32_t count = 0;
  std::int32_t rc = halvik_GET_LOG(argument.empty() ? nullptr : argument.c_str(), &count);
  if (rc != RC_OK) return Fail(ctx, "logs", rc);
  LogEntry entry;
  const std::int32_t firstNumber = ReadLogInfo(0, &entry) == RC_NOT_FOUND ? 1 : 0;
  Json list = Json::array();
  for (std::int32_t n = firstNumber; n < firstNumber + count; ++n) {
    rc = ReadLogInfo(n, &entry);
    if (rc == RC_OK && contents) rc = ReadLogContents(&entry);
    if (rc != RC_OK) return Fail(ctx, "logs", rc);
    Json log = {{"number", n}, {"text", entry.text}, {"contents_length", entry.length}};
    if (contents) log["contents"] = SplitLines(entry.contents);
    if (!ctx.json) PrintLog(entry);
    list.push_back(log);
  }
  if (ctx.json) PrintJson(Json{{"logs", list}});
  return kExitOk;
}

}  // namespace halvik_cli
