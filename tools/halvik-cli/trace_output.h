// --trace: the session's frames and events, one line each (trace_format.h),
// to stderr or a file; in the shell `trace on` and `trace off`.
#pragma once

#include <string>

#include "halvik_session.h"

namespace halvik_cli {

struct TraceOptions {
    std::string file = "-";  // "-": standard error
    bool full = false;       // long frames whole
};

// Where and how the trace goes once it is turned on. The file is opened
// here, emptied, and kept for the rest of the run; "" or the error.
std::string SetUpTrace(const TraceOptions& options);

// Traces the session from now on; the times count from the first event
// the process traced.
void TraceOn(halvik_session* s);
void TraceOff(halvik_session* s);
bool Tracing();

// "standard error" or the file's name.
std::string TraceDestination();

}  // namespace halvik_cli
