// Recording a failed socket operation with the platform's own cause.
#pragma once

#include "core/failure.h"

namespace halvik::transport {

// Records `what` with the calling thread's error number and its text:
// "cannot send to the server: connection reset by peer".
void RecordOsFailure(Failure& failure, FailureStep step, const char* what);

}  // namespace halvik::transport
