// durvex-sim as a child process on a free loopback port.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tools_test {

class SimProcess {
 public:
  // Starts the simulator with --port 0 --quiet and the given options, and
  // waits for the port it prints.
  explicit SimProcess(const std::vector<std::string>& options = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  int Port() const { return port_; }
  // Waits for the process to end by itself; its exit status, or -1.
  int WaitForExit();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Writes text to a fresh file in the temporary directory; returns its path.
std::string WriteTempFile(const std::string& text);

}  // namespace tools_test
