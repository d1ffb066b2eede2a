// cpp-host: a small halvik host in C++. Connects to a DURVEX server, shows
// its status and devices, steps through one device's events and fetches the
// first waveform an event refers to.
//
//   cpp-host HOST PORT [DEVICE]
//   cpp-host --version
//
// DEVICE is a device's identifier letter; the first listed device when left
// out.
#include <halvik_session.h>  // halvik.h, and the release the headers belong to

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A server that never reports the end of its event list still ends the walk.
constexpr int kMostEvents = 1000;
// Blocks to fetch at most: bounds the sample array.
constexpr std::int32_t kMostBlocks = 64;
constexpr std::int32_t kTextRoom = 255;

std::string Message(std::int32_t rc) {
    char text[128];
    halvik_Get_FuncErrorMsg(rc, text, sizeof text, nullptr);
    text[sizeof text - 1] = '\0';
    return text;
}

// The library reports failures as codes; this host turns them into
// exceptions, with the server's own text where it sent one.
struct Failure : std::runtime_error {
    Failure(const std::string& what, std::int32_t rc)
        : std::runtime_error(what + ": " + Message(rc) + " (" + std::to_string(rc) + ")"), rc(rc) {}
    std::int32_t rc;
};

void Check(std::int32_t rc, const char* what) {
    if (rc != RC_OK) throw Failure(what, rc);
}

// Texts come back by the bounded copy, which adds a NUL only when the text
// is shorter than the count and reports -1 when it was cut.
template <typename Copy>
std::string BoundedText(Copy copy, const char* what) {
    std::string text(kTextRoom, '\0');
    std::int32_t length = 0;
    Check(copy(text.data(), kTextRoom, &length), what);
    text.resize(length >= 0 ? static_cast<std::size_t>(length) : text.size());
    return text;
}

// The event-field exports always add a NUL: room for one more.
template <typename Copy>
std::optional<std::string> TerminatedText(Copy copy, const char* what) {
    std::string text(kTextRoom + 1, '\0');
    std::int32_t copied = 0;
    const std::int32_t rc = copy(text.data(), kTextRoom, &copied);
    if (rc == RC_NOT_FOUND) return std::nullopt;
    Check(rc, what);
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

std::string ServerWarning() {
    return BoundedText([](char* b, std::int32_t n, std::int32_t* l) { return halvik_Get_WARNING_Msg(b, n, l); },
                       "warning text");
}

const char* StateName(std::int32_t state) {
    static const char* const kNames[] = {"STOP", "RUN", "PAUSE", "IDLE", "ERROR"};
    return state >= RS_STOP && state <= RS_ERROR ? kNames[state] : "unknown";
}

// One connection for the life of the object.
class Session {
public:
    Session(const char* host, std::int32_t port) { Check(halvik_Connect(host, port), "connect"); }
    ~Session() { halvik_Disconnect(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// Lists the devices; returns the identifiers in list order.
std::vector<char> ListDevices() {
    std::int32_t count = 0;
    Check(halvik_GET_DEVICES(&count), "devices");
    std::printf("devices: %d\n", static_cast<int>(count));
    std::vector<char> ids;
    for (std::int32_t i = 1; i <= count; ++i) {
        std::int32_t id = 0;
        const std::string entry = BoundedText(
            [&](char* b, std::int32_t n, std::int32_t* l) { return halvik_Get_DeviceInfo(i, &id, b, n, l); },
            "device entry");
        std::printf("  %d: %c  %s\n", static_cast<int>(i), static_cast<char>(id), entry.c_str());
        ids.push_back(static_cast<char>(id));
    }
    return ids;
}

void PrintFields() {
    std::int32_t count = 0;
    Check(halvik_Get_EventNumFields(&count), "event fields");
    for (std::int32_t i = 1; i <= count; ++i) {
        const auto name = TerminatedText(
            [i](char* b, std::int32_t m, std::int32_t* c) { return halvik_Get_EventFieldName(i, b, m, c); },
            "field name");
        if (!name) break;
        // The lookup matches any field that begins with the key: "name="
        // picks this field, not a longer name beginning alike.
        const std::string key = *name + "=";
        const auto value =
            TerminatedText([&key](char* b, std::int32_t m,
                                  std::int32_t* c) { return halvik_Get_EventFieldValue(key.c_str(), b, m, c); },
                           "field value");
        std::printf("    %s = %s\n", name->c_str(), value.value_or("").c_str());
    }
}

// Prints the event just fetched; returns the waveform it refers to, if any.
std::optional<std::int32_t> PrintEvent(std::int32_t number, std::int32_t type, const std::string& text) {
    std::printf("  event %d  type %d %s", static_cast<int>(number), static_cast<int>(type), text.c_str());
    std::int32_t t[6] = {};
    double fraction = 0.0;
    std::int32_t rc = halvik_Get_EventTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &fraction);
    if (rc == RC_OK) {
        std::printf("  time %04d-%02d-%02d %02d:%02d:%02d +%g", static_cast<int>(t[0]), static_cast<int>(t[1]),
                    static_cast<int>(t[2]), static_cast<int>(t[3]), static_cast<int>(t[4]), static_cast<int>(t[5]),
                    fraction);
    } else if (rc != RC_NOT_FOUND) {
        Check(rc, "event time");
    }
    std::optional<std::int32_t> wave;
    std::int32_t waveform = 0;
    std::int32_t position = 0;
    rc = halvik_Get_EventWaveInfo(&waveform, &position);
    if (rc == RC_OK) {
        std::printf("  waveform %d at sample %d", static_cast<int>(waveform), static_cast<int>(position));
        wave = waveform;
    } else if (rc != RC_NOT_FOUND) {
        Check(rc, "event wave");
    }
    std::printf("\n");
    PrintFields();
    return wave;
}

// Steps from the first event to the last; the server answers with a
// warning where the list ends. Returns the first waveform referred to.
std::optional<std::int32_t> WalkEvents(char device) {
    std::printf("events of device %c:\n", device);
    std::optional<std::int32_t> first_wave;
    for (int n = 0; n < kMostEvents; ++n) {
        std::int32_t number = -1;
        std::int32_t type = -1;
        std::string text(kTextRoom, '\0');
        std::int32_t length = 0;
        const std::int32_t rc =
            halvik_DEV_GET_EVENT(device, n == 0 ? ES_FIRST : ES_NEXT, &number, &type, text.data(), kTextRoom, &length);
        if (rc == RC_SERVER_WARNING) {
            std::printf("  end of events: %s\n", ServerWarning().c_str());
            break;
        }
        Check(rc, "event");
        text.resize(length >= 0 ? static_cast<std::size_t>(length) : text.size());
        const auto wave = PrintEvent(number, type, text);
        if (!first_wave) first_wave = wave;
    }
    return first_wave;
}

void FetchWaveform(char device, std::int32_t waveform) {
    double info1 = 0.0, info3 = 0.0, info4 = 0.0;
    std::int32_t info2 = 0, info5 = 0, info6 = 0, blocks = 0;
    Check(halvik_DEV_GET_WAVEINFO(device, waveform, &info1, &info2, &info3, &info4, &info5, &info6, &blocks),
          "waveform description");
    // No block holds more samples than its reply has bytes.
    std::vector<std::int16_t> samples(
        static_cast<std::size_t>(std::clamp(blocks, std::int32_t{0}, kMostBlocks) * HALVIK_RESPONSE_LIMIT));
    std::int32_t count = 0;
    Check(halvik_Get_WaveformData(device, waveform, samples.data(), static_cast<std::int32_t>(samples.size()), &count),
          "waveform");
    samples.resize(static_cast<std::size_t>(count));
    const auto [lowest, highest] = samples.empty() ? std::pair<std::int16_t, std::int16_t>{0, 0}
                                                   : std::pair{*std::min_element(samples.begin(), samples.end()),
                                                               *std::max_element(samples.begin(), samples.end())};
    const long sum = std::accumulate(samples.begin(), samples.end(), 0L);
    std::printf("waveform %d of device %c: %d blocks, %d samples, min %d, max %d, sum %ld\n",
                static_cast<int>(waveform), device, static_cast<int>(blocks), static_cast<int>(count), lowest, highest,
                sum);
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

int Run(const char* host, std::int32_t port, const char* device_argument) {
    PrintVersions();

    Session session(host, port);
    std::printf("connected to %s port %d\n", host, static_cast<int>(port));

    std::int32_t script = -1;
    std::int32_t doing = -1;
    Check(halvik_GET_STATUS(&script, &doing), "status");
    std::printf("status: script %s, DO %s\n", StateName(script), StateName(doing));

    const std::vector<char> devices = ListDevices();
    const char device = device_argument != nullptr ? device_argument[0] : devices.empty() ? '\0' : devices[0];
    if (device == '\0') {
        std::printf("no device to look at\n");
        return 0;
    }
    if (const auto wave = WalkEvents(device)) {
        FetchWaveform(device, *wave);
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
    try {
        return Run(argv[1], static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10)),
                   argc == 4 ? argv[3] : nullptr);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "cpp-host: %s\n", failure.what());
        if (failure.rc == RC_SERVER_ERROR) {
            const std::string text = BoundedText(
                [](char* b, std::int32_t n, std::int32_t* l) { return halvik_Get_ERROR_Msg(b, n, l); }, "error text");
            std::fprintf(stderr, "cpp-host: the server says: %s\n", text.c_str());
        }
        return 1;
    }
}
