// The simulated server: one command text in, one reply payload out. Any
// number of connections may call it at once, each with its own state.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "commands.h"
#include "dialogues.h"

namespace durvex {

struct Reply {
    std::string payload;
    bool exit_requested = false;  // the command was EXIT
};

class Simulator {
public:
    explicit Simulator(DataSet data);
    Reply Handle(std::string_view command, ConnectionState& connection);

private:
    std::string Dispatch(const CommandLine& line, ConnectionState& connection, bool* exit);

    // Runs a handler of the shared run state under the lock.
    template <typename Handler>
    std::string WithStatus(Handler handler) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return handler(status_);
    }

    const DataSet data_;  // never changes, so it is read without the lock
    const DialogueTable dialogues_;
    std::mutex mutex_;
    RunStatus status_;  // guarded by mutex_
};

}  // namespace durvex
