// Recording a failed socket operation with the platform's own cause.
#pragma once

#include "core/failure.h"

namespace halvik::transport {

// Records `what` with an error number and its text: "cannot send to the
// server: connection reset by peer"; `what` alone when the number is 0.
void RecordOsError(Failure& failure, FailureStep step, int error, const char* what);
// The same with the calling thread's error number of the last operation.
void RecordOsFailure(Failure& failure, FailureStep step, const char* what);

}  // namespace halvik::transport
