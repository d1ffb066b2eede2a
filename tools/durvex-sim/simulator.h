// The simulated server: one command text in, one reply payload out.
#pragma once

#include <string>
#include <string_view>

#include "commands.h"

namespace durvex {

struct Reply {
  std::string payload;
  bool exitRequested = false;  // the command was EXIT
};

class Simulator {
 public:
  explicit Simulator(DataSet data);
  Reply Handle(std::string_view command);

 private:
  std::string Dispatch(const CommandLine& line, bool* exit);
  SimState state_;
};

}  // namespace durvex
