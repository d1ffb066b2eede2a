#include "commands/call.h"

namespace halvik::commands {

const char* CallName(CallId id) {
    switch (id) {
        case CallId::kNone: return "";
        case CallId::kConnect: return "CONNECT";
        case CallId::kSendCmd: return "SEND CMD";
        case CallId::kWaitCmdResp: return "WAIT CMD RESP";
        case CallId::kGetStatus: return "GET STATUS";
        case CallId::kReset: return "RESET";
        case CallId::kExit: return "EXIT";
        case CallId::kDo: return "DO";
        case CallId::kFileOpen: return "FILE OPEN";
        case CallId::kScriptCtrl: return "SCRIPT";
        case CallId::kScriptSource: return "SCRIPT SOURCE";
        case CallId::kGetDevices: return "GET DEVICES";
        case CallId::kGetLog: return "GET LOG";
        case CallId::kGetEvent: return "GET EVENT";
        case CallId::kGetWaveInfo: return "GET WAVEINFO";
        case CallId::kGetWaveBlock: return "GET WAVEBLOCK";
        case CallId::kGetWaveBlock32: return "GET WAVEBLOCK32";
        case CallId::kGetWaveformData: return "GET WAVEFORM DATA";
        case CallId::kGetWaveformData32: return "GET WAVEFORM DATA32";
    }
    return "";
}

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
