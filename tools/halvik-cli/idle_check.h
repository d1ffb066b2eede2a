// Whether a connection that sat idle between commands can take the next
// one: a server may have closed it meanwhile, and the library would only
// find out once the command had gone out.
#pragma once

#include <string>

namespace halvik_cli {

// Looks at the socket `fd` without waiting and without taking a byte.
// "" when it is open with nothing to read; else what happened: "the
// server closed the connection", "the connection failed: <reason>" or
// "the server sent bytes unasked" (which would pass for the next reply).
std::string IdleConnectionProblem(int fd);

}  // namespace halvik_cli
