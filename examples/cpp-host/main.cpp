// cpp-host: a small halvik host in C++, on the library's C++ interface
// (halvik.hpp). Connects to a DURVEX server, shows its status and devices,
// steps through one device's events and fetches the first waveform an
// event refers to.
//
//   cpp-host HOST PORT [DEVICE]
//   cpp-host --version
//
// DEVICE is a device's identifier letter; the first listed device when left
// out.
#include <halvik.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

namespace {

// A server that never reports the end of its event list still ends the walk.
constexpr int kMostEvents = 1000;

const char* StateName(halvik::RunState state) {
    static const char* const kNames[] = {"STOP", "RUN", "PAUSE", "IDLE", "ERROR"};
    const int index = static_cast<int>(state);
    return index >= 0 && index <= 4 ? kNames[index] : "unknown";
}

// Prints the event; returns the waveform it refers to, if any.
std::optional<std::int32_t> PrintEvent(const halvik::Event& event) {
    std::printf("  event %d  type %d %s", static_cast<int>(event.number), static_cast<int>(event.type.value_or(-1)),
                event.type_text.c_str());
    if (event.time) {
        const auto& t = event.time->parts;
        std::printf("  time %04d-%02d-%02d %02d:%02d:%02d +%g", static_cast<int>(t[0]), static_cast<int>(t[1]),
                    static_cast<int>(t[2]), static_cast<int>(t[3]), static_cast<int>(t[4]), static_cast<int>(t[5]),
                    event.time->fraction);
    }
    if (event.wave) {
        std::printf("  waveform %d at sample %d", static_cast<int>(event.wave->waveform),
                    static_cast<int>(event.wave->position));
    }
    std::printf("\n");
    for (const halvik::Field& field : event.fields)
        std::printf("    %s = %s\n", field.name.c_str(), field.value.c_str());
    if (!event.wave) return std::nullopt;
    return event.wave->waveform;
}

// Steps from the first event to the last; the server answers with a
// warning where the list ends. Returns the first waveform referred to.
std::optional<std::int32_t> WalkEvents(halvik::Session& session, char device) {
    std::printf("events of device %c:\n", device);
    std::optional<std::int32_t> first_wave;
    for (int n = 0; n < kMostEvents; ++n) {
        try {
            const auto wave =
                PrintEvent(session.event(device, n == 0 ? halvik::Selector::kFirst : halvik::Selector::kNext));
            if (!first_wave) first_wave = wave;
        } catch (const halvik::ServerWarning& end) {
            std::printf("  end of events: %s\n", end.server_text().c_str());
            break;
        }
    }
    return first_wave;
}

void FetchWaveform(halvik::Session& session, char device, std::int32_t number) {
    const halvik::Waveform waveform = session.waveform(device, number);
    const std::vector<std::int32_t>& samples = waveform.samples;
    const auto [lowest, highest] = samples.empty() ? std::pair<std::int32_t, std::int32_t>{0, 0}
                                                   : std::pair{*std::min_element(samples.begin(), samples.end()),
                                                               *std::max_element(samples.begin(), samples.end())};
    const long long sum = std::accumulate(samples.begin(), samples.end(), 0LL);
    std::printf("waveform %d of device %c: %d blocks, %d samples, min %d, max %d, sum %lld\n", static_cast<int>(number),
                device, static_cast<int>(waveform.info.blocks), static_cast<int>(samples.size()),
                static_cast<int>(lowest), static_cast<int>(highest), sum);
}

// Two numbers: the release of the library these headers belong to, and
// the version of its 32 exports' interface, which the library reports.
void PrintVersions() {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    halvik_Get_Version(&major, &minor);
    std::printf("halvik release %d.%d (halvik_session.h), interface %d.%d (halvik_Get_Version)\n",
                HALVIK_SESSION_VERSION_MAJOR, HALVIK_SESSION_VERSION_MINOR, static_cast<int>(major),
                static_cast<int>(minor));
}

int Run(const char* host, std::uint16_t port, const char* device_argument) {
    PrintVersions();

    halvik::Session session;
    session.connect(host, port);
    std::printf("connected to %s port %d\n", host, static_cast<int>(port));

    const halvik::Status status = session.status();
    std::printf("status: script %s, DO %s\n", StateName(status.script), StateName(status.doing));

    const std::vector<halvik::Device> devices = session.devices();
    std::printf("devices: %d\n", static_cast<int>(devices.size()));
    for (const halvik::Device& d : devices)
        std::printf("  %d: %c  %s\n", static_cast<int>(d.number), d.id, d.text.c_str());

    const char device = device_argument != nullptr ? device_argument[0] : devices.empty() ? '\0' : devices[0].id;
    if (device == '\0') {
        std::printf("no device to look at\n");
        return 0;
    }
    if (const auto wave = WalkEvents(session, device)) {
        FetchWaveform(session, device, *wave);
    } else {
        std::printf("no event refers to a waveform\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("cpp-host: ");
        PrintVersions();
        return 0;
    }
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: cpp-host HOST PORT [DEVICE]\n       cpp-host --version\n");
        return 2;
    }
    const long port = std::strtol(argv[2], nullptr, 10);
    if (port < 1 || port > 65535) {
        std::fprintf(stderr, "cpp-host: %s is no port\n", argv[2]);
        return 2;
    }
    try {
        return Run(argv[1], static_cast<std::uint16_t>(port), argc == 4 ? argv[3] : nullptr);
    } catch (const halvik::Error& failure) {
        // what(): the session's cause and the library's message.
        std::fprintf(stderr, "cpp-host: %s (code %d)\n", failure.what(), failure.code().value());
        if (!failure.server_text().empty()) {
            std::fprintf(stderr, "cpp-host: the server says: %s\n", failure.server_text().c_str());
        }
        return 1;
    }
}
