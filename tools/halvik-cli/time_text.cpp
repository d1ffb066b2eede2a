#include "time_text.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace halvik_cli {
namespace {

namespace chrono = std::chrono;

// Further than this from the second, a fraction is no fraction of it.
constexpr double kLongestFraction = 1e6;

std::string Text(chrono::sys_time<chrono::microseconds> at) {
    const auto day = chrono::floor<chrono::days>(at);
    const chrono::year_month_day date{day};
    const chrono::hh_mm_ss<chrono::microseconds> clock{at - day};
    const int year = static_cast<int>(date.year());
    if (year < 1 || year > 9999) return {};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lld", year, static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
                  static_cast<long long>(clock.subseconds().count()));
    return text;
}

}  // namespace

std::string IsoTime(const EventRecord& e) {
    if (!e.has_time) return {};
    const std::int32_t* t = e.time;
    const chrono::year_month_day date{chrono::year{t[0]}, chrono::month{static_cast<unsigned>(t[1])},
                                      chrono::day{static_cast<unsigned>(t[2])}};
    const bool clock = t[3] >= 0 && t[3] < 24 && t[4] >= 0 && t[4] < 60 && t[5] >= 0 && t[5] < 60;
    const bool fraction = std::isfinite(e.time_real) && std::fabs(e.time_real) < kLongestFraction;
    if (t[0] < 1 || t[0] > 9999 || t[1] < 1 || t[2] < 1 || !date.ok() || !clock || !fraction) return {};
    const auto whole = chrono::sys_days{date} + chrono::hours{t[3]} + chrono::minutes{t[4]} + chrono::seconds{t[5]};
    return Text(whole + chrono::microseconds{std::llround(e.time_real * 1e6)});
}

std::string UtcNow() {
    const auto now = chrono::floor<chrono::seconds>(chrono::system_clock::now());
    const auto day = chrono::floor<chrono::days>(now);
    const chrono::year_month_day date{day};
    const chrono::hh_mm_ss<chrono::seconds> clock{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace halvik_cli
