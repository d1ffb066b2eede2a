// asio-many: one thread, one io_context, many halvik sessions, each a
// coroutine. Each session connects to its server, then runs ROUNDS rounds
// of GET STATUS and one whole waveform (device T, waveform 1, at full
// width); every value is checked against durvex-sim's built-in data set.
// Every call has a deadline of its own, kept with a timer: one that passes
// cancels the call (and closes its connection) while the others go on.
//
//   asio-many [-r ROUNDS] [-t TIMEOUT_MS] [-d DEADLINE_MS] HOST:PORT[xCOUNT]...
//
// SERVER is HOST:PORT for one session, or HOST:PORTxCOUNT for COUNT
// sessions on the same server ([::1]:6340x8 for IPv6); give numeric
// addresses. ROUNDS is 3, TIMEOUT_MS (the sessions' time-out) 5000 and
// DEADLINE_MS (each call's deadline) 2000 unless given.
//
// Once every session has ended it prints one line per session, then a
// summary. Exit code: 0 every session finished its rounds with the expected
// values; 1 a value was wrong or a call failed; 3 some calls passed their
// deadline and none failed otherwise; 2 bad arguments.
#include <halvik/asio.hpp>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What every session fetches, and what durvex-sim's built-in data set
// holds there: 3000 samples of a 24-bit temperature trace.
constexpr char kWaveDevice = 'T';
constexpr std::int32_t kWaveNumber = 1;
constexpr std::size_t kWaveSamples = 3000;
constexpr std::int32_t kWaveLowest = 329639;
constexpr std::int32_t kWaveHighest = 526107;
// FNV-1a over every sample's four bytes, lowest byte first.
constexpr std::uint32_t kWaveFingerprint = 0x26e5d28dU;

enum class Outcome { kRunning, kOk, kPastDeadline, kFailed };

struct Peer {
    std::string host;
    std::uint16_t port = 0;
    Outcome outcome = Outcome::kRunning;
    int rounds_done = 0;
    double ended_at = 0;        // seconds after the start
    long others_meanwhile = 0;  // calls the other sessions finished during the last call
    std::string why;
};

struct Run {
    asio::io_context io;
    int rounds = 3;
    milliseconds timeout{HALVIK_SESSION_DEFAULT_TIMEOUT_MS};
    milliseconds deadline{2000};
    long calls_finished = 0;
    Clock::time_point start;

    double Seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
};

// A call's deadline: a timer that, should it fire first, cancels the call
// through the cancellation slot of the token it gives. The signal outlives
// the timer's handler, which may still run once the call is over.
class Deadline {
public:
    Deadline(asio::io_context& io, milliseconds limit)
        : signal_(std::make_shared<asio::cancellation_signal>()), timer_(io, limit) {
        timer_.async_wait([signal = signal_](std::error_code ec) {
            if (!ec) signal->emit(asio::cancellation_type::terminal);
        });
    }
    ~Deadline() { timer_.cancel(); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // use_awaitable, with the call's code in ec rather than thrown.
    auto Token(std::error_code& ec) {
        return asio::bind_cancellation_slot(signal_->slot(), asio::redirect_error(asio::use_awaitable, ec));
    }

private:
    std::shared_ptr<asio::cancellation_signal> signal_;
    asio::steady_timer timer_;
};

const char* StateName(halvik::RunState state) {
    static const char* const kNames[] = {"STOP", "RUN", "PAUSE", "IDLE", "ERROR"};
    const int index = static_cast<int>(state);
    return index >= 0 && index <= 4 ? kNames[index] : "unknown";
}

std::uint32_t Fingerprint(const std::vector<std::int32_t>& samples) {
    std::uint32_t hash = 2166136261U;
    for (const std::int32_t sample : samples) {
        const auto value = static_cast<std::uint32_t>(sample);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (value >> (8 * byte)) & 0xffU;
            hash *= 16777619U;
        }
    }
    return hash;
}

// Why the values are not durvex-sim's; empty when they are.
std::string Unexpected(const halvik::Status& status) {
    if (status.script == halvik::RunState::kStop && status.doing == halvik::RunState::kIdle) return "";
    return std::string("status SCRIPT=") + StateName(status.script) + " DO=" + StateName(status.doing) +
           ", expected STOP and IDLE";
}
std::string Unexpected(const halvik::Waveform& waveform) {
    const std::vector<std::int32_t>& s = waveform.samples;
    if (s.size() != kWaveSamples)
        return std::to_string(s.size()) + " samples, expected " + std::to_string(kWaveSamples);
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] < kWaveLowest || s[i] > kWaveHighest) {
            return "sample " + std::to_string(i) + " is " + std::to_string(s[i]) + ", out of range";
        }
    }
    if (Fingerprint(s) != kWaveFingerprint) return "samples with another fingerprint";
    return "";
}

void End(Run& run, Peer& p, Outcome outcome, std::string why = "") {
    p.ended_at = run.Seconds();
    p.outcome = outcome;
    p.why = std::move(why);
}

// Notes how the call went; false when the session ends with it.
bool Finished(Run& run, Peer& p, const halvik::asio::Session& s, const std::error_code& ec, const char* call,
              long began_at) {
    ++run.calls_finished;
    if (!ec) return true;
    const std::string where = "round " + std::to_string(p.rounds_done + 1) + ", " + call + ": ";
    if (ec == asio::error::operation_aborted) {
        p.others_meanwhile = run.calls_finished - 1 - began_at;
        End(run, p, Outcome::kPastDeadline,
            where + "deadline of " + std::to_string(run.deadline.count()) + " ms passed; connection closed");
    } else {
        End(run, p, Outcome::kFailed, where + s.last_error().what());
    }
    return false;
}

asio::awaitable<void> Drive(Run& run, Peer& p) {
    halvik::asio::Session session(run.io);
    session.set_timeout(run.timeout);
    std::error_code ec;
    long began_at = run.calls_finished;
    {
        Deadline deadline(run.io, run.deadline);
        co_await session.async_connect(p.host, p.port, deadline.Token(ec));
    }
    if (!Finished(run, p, session, ec, "connect", began_at)) co_return;
    for (; p.rounds_done < run.rounds; ++p.rounds_done) {
        began_at = run.calls_finished;
        halvik::Status status;
        {
            Deadline deadline(run.io, run.deadline);
            status = co_await session.async_status(deadline.Token(ec));
        }
        if (!Finished(run, p, session, ec, "GET STATUS", began_at)) co_return;
        if (const std::string why = Unexpected(status); !why.empty()) co_return End(run, p, Outcome::kFailed, why);

        began_at = run.calls_finished;
        halvik::Waveform waveform;
        {
            Deadline deadline(run.io, run.deadline);
            waveform = co_await session.async_waveform(kWaveDevice, kWaveNumber, deadline.Token(ec));
        }
        if (!Finished(run, p, session, ec, "waveform", began_at)) co_return;
        if (const std::string why = Unexpected(waveform); !why.empty()) co_return End(run, p, Outcome::kFailed, why);
    }
    End(run, p, Outcome::kOk);
}

// ---- arguments and report ---------------------------------------------------

int Usage() {
    std::fprintf(stderr,
                 "usage: asio-many [-r ROUNDS] [-t TIMEOUT_MS] [-d DEADLINE_MS] HOST:PORT[xCOUNT]...\n"
                 "       asio-many --version\n");
    return 2;
}

// The release of the headers and the version of the 32 exports' interface.
int PrintVersions() {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    halvik_Get_Version(&major, &minor);
    std::printf("asio-many: halvik release %d.%d (halvik_session.h), interface %d.%d (halvik_Get_Version)\n",
                HALVIK_SESSION_VERSION_MAJOR, HALVIK_SESSION_VERSION_MINOR, static_cast<int>(major),
                static_cast<int>(minor));
    return 0;
}

// "HOST:PORT" or "HOST:PORTxCOUNT"; the brackets of an IPv6 address taken off.
bool ParseServer(const std::string& text, std::vector<Peer>& peers) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text[colon + 1] < '0' ||
        text[colon + 1] > '9') {
        return false;
    }
    char* end = nullptr;
    const long port = std::strtol(text.c_str() + colon + 1, &end, 10);
    long count = 1;
    if (*end == 'x') count = std::strtol(end + 1, &end, 10);
    if (*end != '\0' || port < 1 || port > 65535 || count < 1 || count > 60000) return false;
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    Peer peer;
    peer.host = host;
    peer.port = static_cast<std::uint16_t>(port);
    peers.insert(peers.end(), static_cast<std::size_t>(count), peer);
    return true;
}

bool ParseArguments(int argc, char** argv, Run& run, std::vector<Peer>& peers) {
    int first = 1;
    for (; first + 1 < argc && argv[first][0] == '-'; first += 2) {
        char* end = nullptr;
        const long value = std::strtol(argv[first + 1], &end, 10);
        if (*end != '\0' || value < 1 || value > 1000000L) return false;
        if (std::strcmp(argv[first], "-r") == 0) {
            run.rounds = static_cast<int>(value);
        } else if (std::strcmp(argv[first], "-t") == 0) {
            run.timeout = milliseconds(value);
        } else if (std::strcmp(argv[first], "-d") == 0) {
            run.deadline = milliseconds(value);
        } else {
            return false;
        }
    }
    if (first >= argc) return false;
    for (int i = first; i < argc; ++i) {
        if (!ParseServer(argv[i], peers)) {
            std::fprintf(stderr, "asio-many: '%s' is no HOST:PORT or HOST:PORTxCOUNT\n", argv[i]);
            return false;
        }
    }
    return true;
}

int Report(const Run& run, const std::vector<Peer>& peers) {
    int ok = 0, late = 0, failed = 0;
    for (std::size_t i = 0; i < peers.size(); ++i) {
        const Peer& p = peers[i];
        const std::string address =
            (p.host.find(':') != std::string::npos ? "[" + p.host + "]" : p.host) + ":" + std::to_string(p.port);
        std::printf("#%-4zu %-22s ", i + 1, address.c_str());
        if (p.outcome == Outcome::kOk) {
            ++ok;
            std::printf("ok after %.2f s: %d round%s, status STOP/IDLE, waveform %c%d %zu samples %d..%d as expected\n",
                        p.ended_at, run.rounds, run.rounds == 1 ? "" : "s", kWaveDevice, static_cast<int>(kWaveNumber),
                        kWaveSamples, static_cast<int>(kWaveLowest), static_cast<int>(kWaveHighest));
        } else if (p.outcome == Outcome::kPastDeadline) {
            ++late;
            std::printf("past its deadline after %.2f s in %s; the other sessions finished %ld calls meanwhile\n",
                        p.ended_at, p.why.c_str(), p.others_meanwhile);
        } else {
            ++failed;
            std::printf("FAILED after %.2f s: %s\n", p.ended_at, p.why.c_str());
        }
    }
    std::printf("%zu sessions: %d ok, %d past a deadline, %d failed; %ld calls in %.2f s\n", peers.size(), ok, late,
                failed, run.calls_finished, run.Seconds());
    return failed > 0 ? 1 : late > 0 ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Run run;
    std::vector<Peer> peers;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return PrintVersions();
    if (!ParseArguments(argc, argv, run, peers)) return Usage();
    run.start = Clock::now();
    for (Peer& p : peers) asio::co_spawn(run.io, Drive(run, p), asio::detached);
    run.io.run();
    return Report(run, peers);
}
