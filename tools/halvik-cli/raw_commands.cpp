// raw and latency.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <strings.h>

#include "commands.h"
#include "halvik.h"

namespace halvik_cli {
namespace {

std::string Readable(const std::string& payload) {
  std::string out;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] == '\r' && i + 1 < payload.size() && payload[i + 1] == '\n') continue;
    out += payload[i];
  }
  return out;
}

bool IsRefusal(const std::string& payload) {
  return strncasecmp(payload.c_str(), "ERROR", 5) == 0 || strncasecmp(payload.c_str(), "WARNING", 7) == 0;
}

}  // namespace

int RunRaw(Context& ctx, const std::string& command) {
  if (int rc = EnsureConnected(ctx)) return rc;
  std::int32_t rc = halvik_SendCmd(command.data(), static_cast<std::int32_t>(command.size()));
  std::int32_t length = 0;
  if (rc == RC_OK) rc = halvik_WaitCmdResp(&length);
  if (rc != RC_OK) return Fail(ctx, "raw", rc);
  std::string payload(static_cast<std::size_t>(std::max(length, 0)), '\0');
  std::int32_t copied = 0;
  if (length > 0) halvik_Get_Response(payload.data(), length, &copied);
  payload.resize(static_cast<std::size_t>(copied < 0 ? length : copied));
  if (ctx.json) {
    PrintJson(Json{{"command", command}, {"length", length}, {"payload", payload}});
  } else {
    std::printf("%s\n", Readable(payload).c_str());
  }
  // The exchange worked, but scripts want to know the server refused.
  return IsRefusal(payload) ? kExitServer : kExitOk;
}

int RunLatency(Context& ctx, int count) {
  if (int rc = EnsureConnected(ctx)) return rc;
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::int32_t script = -1;
    std::int32_t run = -1;
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t rc = halvik_GET_STATUS(&script, &run);
    const auto end = std::chrono::steady_clock::now();
    if (rc != RC_OK) return Fail(ctx, "latency", rc);
    ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  if (ctx.json) {
    PrintJson(Json{{"round_trips", n}, {"min_ms", ms.front()}, {"median_ms", median}, {"max_ms", ms.back()}});
  } else {
    std::printf("%zu GET STATUS round trips: min %.3f ms, median %.3f ms, max %.3f ms\n", n, ms.front(), median,
                ms.back());
  }
  return kExitOk;
}

}  // namespace halvik_cli
