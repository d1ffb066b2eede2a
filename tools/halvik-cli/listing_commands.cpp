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
  const auto readInfo = [](std::int32_t n, std::string* text, std::int32_t* length) {
    return CopyBounded(
        [n, length](char* buffer, std::int32_t size, std::int32_t* copied) {
          return halvik_Get_LogInfo(n, buffer, size, length, copied);
        },
        text);
  };
  Json list = Json::array();
  std::int32_t length = 0;
  std::string text;
  const std::int32_t firstNumber = readInfo(0, &text, &length) == RC_NOT_FOUND ? 1 : 0;
  for (std::int32_t n = firstNumber; n < firstNumber + count; ++n) {
    rc = readInfo(n, &text, &length);
    if (rc != RC_OK) return Fail(ctx, "logs", rc);
    Json log = {{"number", n}, {"text", text}, {"contents_length", length}};
    std::string body;
    if (contents && length > 0) {
      // The contents length is known, so one buffer of length + 1 holds it all.
      std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\0');
      std::int32_t copied = 0;
      rc = halvik_Get_LogContents(n, buffer.data(), length + 1, &copied);
      if (rc != RC_OK) return Fail(ctx, "logs", rc);
      body.assign(buffer.data(), static_cast<std::size_t>(copied < 0 ? length : copied));
    }
    if (contents) log["contents"] = SplitLines(body);
    if (!ctx.json) {
      std::printf("%-3d %s  (%d characters of contents)\n", n, text.c_str(), length);
      for (const std::string& line : SplitLines(body)) std::printf("      %s\n", line.c_str());
    }
    list.push_back(log);
  }
  if (ctx.json) PrintJson(Json{{"logs", list}});
  return kExitOk;
}

}  // namespace halvik_cli
