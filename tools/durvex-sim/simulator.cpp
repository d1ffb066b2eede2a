#include "simulator.h"

#include "reply.h"

namespace durvex {

Simulator::Simulator(DataSet data) {
  state_.source = data.script;
  state_.data = std::move(data);
}

Reply Simulator::Handle(std::string_view command) {
  for (char c : command) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return {ErrorReply("Bad character in command"), false};
  }
  Reply reply;
  reply.payload = Dispatch(CommandLine(command), &reply.exitRequested);
  // Whatever the data, a reply must fit in one client frame.
  if (reply.payload.size() + 2 > kReplyLimit) {
    reply.payload = ErrorReply("Reply of " + std::to_string(reply.payload.size()) + " bytes exceeds the frame limit");
  }
  return reply;
}

std::string Simulator::Dispatch(const CommandLine& line, bool* exit) {
  if (line.Size() == 0) return ErrorReply("Empty command");
  const std::string keyword = line.Upper(0);
  if (keyword == "GET") {
    const std::string what = line.Upper(1);
    if (what == "STATUS" && line.Size() == 2) return HandleGetStatus(state_);
    if (what == "DEVICES" && line.Size() == 2) return HandleGetDevices(state_);
    if (what == "LOG") return HandleGetLog(state_, line);
    return ErrorReply("Unknown GET request: " + Printable(line.After(1)));
  }
  if (keyword == "RESET" && line.Size() == 1) return HandleReset(state_);
  if (keyword == "EXIT" && line.Size() == 1) {
    *exit = true;
    return ReplyBuilder("EXIT").Payload();
  }
  if (keyword == "DO") return HandleDo(state_, line);
  if (keyword == "FILE") return HandleFile(state_, line);
  if (keyword == "SCRIPT") return HandleScript(state_, line);
  if (keyword == "DEV") return HandleDevice(state_, line);
  return ErrorReply("Unknown command: " + Printable(line.After(0)));
}

}  // namespace durvex
