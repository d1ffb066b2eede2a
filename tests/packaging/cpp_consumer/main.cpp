// A host of the installed C++ interface: the blocking session and the Asio
// one each ask the server for its status.
//
//   cpp-consumer HOST PORT
#include <halvik.hpp>
#include <halvik/asio.hpp>

#include <asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace {

const char* StateName(halvik::RunState state) {
    static const char* const kNames[] = {"STOP", "RUN", "PAUSE", "IDLE", "ERROR"};
    const int index = static_cast<int>(state);
    return index >= 0 && index <= 4 ? kNames[index] : "unknown";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const auto port = static_cast<std::uint16_t>(std::strtol(argv[2], nullptr, 10));

    halvik::Session blocking;
    blocking.connect(argv[1], port);
    const halvik::Status first = blocking.status();

    asio::io_context io;
    halvik::asio::Session session(io);
    halvik::Status second;
    std::error_code failure;
    session.async_connect(argv[1], port, [&](std::error_code ec) {
        failure = ec;
        if (!ec) {
            session.async_status([&](std::error_code status_ec, halvik::Status status) {
                failure = status_ec;
                second = status;
            });
        }
    });
    io.run();
    if (failure) {
        std::fprintf(stderr, "cpp-consumer: %s\n", session.last_error().what());
        return 1;
    }
    std::printf("C++%ld: blocking %s/%s, asio %s/%s\n", __cplusplus / 100 % 100, StateName(first.script),
                StateName(first.doing), StateName(second.script), StateName(second.doing));
    return 0;
}
