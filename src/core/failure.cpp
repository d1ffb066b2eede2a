#include "core/failure.h"

#include <cstdarg>
#include <cstdio>

namespace halvik {

void Failure::Clear() {
    step = FailureStep::kNone;
    osError = 0;
    text[0] = '\0';
}

void Failure::Set(FailureStep failed, std::int32_t error, const char* format, ...) {
    step = failed;
    osError = error;
    std::va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(text, sizeof text, format, arguments) < 0) text[0] = '\0';
    va_end(arguments);
}

}  // namespace halvik
