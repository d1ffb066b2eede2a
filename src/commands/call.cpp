/*
 * Looks up call names by id and resets the state of a call to idle.
 */
#include "commands/call.h"

#include <cstddef>
#include <iterator>

namespace halvik::commands {

namespace {

// In the order of CallId.
constexpr const char* kCallNames[] = {
    "",
    "CONNECT",
    "SEND CMD",
    "WAIT CMD RESP",
    "GET STATUS",
    "RESET",
    "EXIT",
    "DO",
    "FILE OPEN",
    "SCRIPT",
    "SCRIPT SOURCE",
    "GET DEVICES",
    "GET LOG",
    "GET EVENT",
    "GET WAVEINFO",
    "GET WAVEBLOCK",
    "GET WAVEBLOCK32",
    "GET WAVEFORM DATA",
    "GET WAVEFORM DATA32",
};
// Catches a missing or surplus name, but not two names in the wrong order.
static_assert(std::size(kCallNames) == static_cast<std::size_t>(CallId::kGetWaveformData32) + 1);

}  // namespace

const char* CallName(CallId id) { return kCallNames[static_cast<std::size_t>(id)]; }

// destroy_pending is left as it is, so a destroy asked for during the call is still on record
// after the call ends.
void Call::Clear() {
    frame.Release();
    phase = Phase::kNone;
    waveform = WaveformProgress{};
    waiting = transport::Waiting{};
    key = CallKey{};
    limit_deadline_us = transport::kNever;
    limit_reached = false;
    refused_while_running = false;
    stage = Stage::kIdle;
}

}  // namespace halvik::commands
