// The cases of the relay benchmarks (bench_relay.cpp), which the summary
// reads back by name.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

inline constexpr std::int64_t kRoundTripsUs[] = {200, 1000, 5000};
inline constexpr std::int64_t kBareDepths[] = {1, 4, 16, 64};
// Block commands the library keeps outstanding: one, as sessions do today.
// Once they can keep more (halvik_Session_SetPipeline), the depths join
// here and BM_Relay_Library sets each.
inline constexpr std::int64_t kLibraryDepths[] = {1};

// "BM_Relay_Bare/rtt_us:200/depth:16", as the results are named.
inline std::string RelayCase(const char* client, std::int64_t rtt_us, std::int64_t depth) {
    return std::string("BM_Relay_") + client + "/rtt_us:" + std::to_string(rtt_us) + "/depth:" + std::to_string(depth);
}

}  // namespace bench
