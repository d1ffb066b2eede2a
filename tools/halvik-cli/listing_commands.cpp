// devices and logs.
#include <cstdio>

#include "commands.h"
#include "records.h"
#include "server_reads.h"

namespace halvik_cli {
namespace {

// Prints the devices as one JSON object or as a table; both split the same text into name and
// description.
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
    // These widths must match those of the row format below, or the headings drift from their
    // columns. A name over 20 characters is not cut; it pushes its description right.
    std::printf("%-3s %-3s %-20s %s\n", "#", "ID", "NAME", "DESCRIPTION");
    for (const DeviceEntry& d : devices) {
        const auto [name, description] = NameAndDescription(d.text);
        std::printf("%-3d %-3c %-20s %s\n", d.number, d.id ? static_cast<char>(d.id) : '?', name.c_str(),
                    description.c_str());
    }
}

void PrintLog(const LogEntry& entry) {
    std::printf("%-3d %s  (%d characters of contents)\n", entry.number, entry.text.c_str(), entry.length);
    for (const std::string& line : SplitLines(entry.contents)) std::printf("      %s\n", line.c_str());
}

}  // namespace

int RunDevices(Context& ctx) {
    if (int rc = EnsureConnected(ctx, "devices")) return rc;
    std::vector<DeviceEntry> devices;
    std::vector<std::string> notes;
    const std::int32_t rc = ReadDevices(ctx.session, &devices, &notes);
    if (rc != RC_OK) return Fail(ctx, "devices", rc);
    // Notes go to stderr, so with --json stdout still holds just the one object.
    for (const std::string& note : notes) std::fprintf(stderr, "halvik: devices: %s\n", note.c_str());
    PrintDevices(ctx, devices);
    return kExitOk;
}

int RunLogs(Context& ctx, const std::string& argument, bool contents) {
    if (int rc = EnsureConnected(ctx, "logs")) return rc;
    std::vector<LogEntry> logs;
    const std::int32_t rc = ReadLogs(ctx.session, argument, contents, &logs);
    if (rc != RC_OK) return Fail(ctx, "logs", rc);
    // Text mode prints entry by entry and is done; only JSON needs the whole list built first.
    if (!ctx.json) {
        for (const LogEntry& entry : logs) PrintLog(entry);
        return kExitOk;
    }
    Json list = Json::array();
    for (const LogEntry& entry : logs) {
        Json log = {{"number", entry.number}, {"text", entry.text}, {"contents_length", entry.length}};
        // The key is present only when contents were asked for, whereas contents_length is given
        // for every log. A script can so tell contents not requested from contents that are empty.
        if (contents) log["contents"] = SplitLines(entry.contents);
        list.push_back(log);
    }
    PrintJson(Json{{"logs", list}});
    return kExitOk;
}

}  // namespace halvik_cli
