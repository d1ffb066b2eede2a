#include "transport/os_failure.h"

#include "platform/socket_api.h"

namespace halvik::transport {

void RecordOsFailure(Failure& failure, FailureStep step, const char* what) {
    const int error = platform::Sockets().last_error();
    if (error == 0) {
        failure.Set(step, 0, "%s", what);
        return;
    }
    char reason[96];
    platform::DescribeError(error, reason, sizeof reason);
    failure.Set(step, error, "%s: %s", what, reason);
}

}  // namespace halvik::transport
