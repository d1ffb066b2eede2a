/*
 * Turns an error number into a Failure holding the number and a readable text.
 */
#include "transport/os_failure.h"

#include "platform/socket_api.h"

namespace halvik::transport {

void RecordOsError(Failure& failure, FailureStep step, int error, const char* what) {
    if (error == 0) {
        // Passing `what` through "%s" keeps a percent sign in it from acting as a format.
        failure.Set(step, 0, "%s", what);
        return;
    }
    char reason[96];
    platform::DescribeError(error, reason, sizeof reason);
    failure.Set(step, error, "%s: %s", what, reason);
}

void RecordOsFailure(Failure& failure, FailureStep step, const char* what) {
    RecordOsError(failure, step, platform::Sockets().last_error(), what);
}

}  // namespace halvik::transport
