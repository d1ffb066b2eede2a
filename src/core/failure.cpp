#include "core/failure.h"

#include <cstdarg>
#include <cstdio>

namespace halvik {

void Failure::Clear() {
    step = FailureStep::kNone;
    os_error = 0;
    text[0] = '\0';
}

void Failure::Set(FailureStep failed, std::int32_t error, const char* format, ...) {
    step = failed;
    os_error = error;
    std::va_list arguments;
    va_start(arguments, format);
    // Branch left uncovered: only an encoding error fails, which %s and %d cannot meet.
    if (std::vsnprintf(text, sizeof text, format, arguments) < 0) text[0] = '\0';  // GCOVR_EXCL_BR_LINE
    va_end(arguments);
}

void Failure::SetText(FailureStep failed, const char* fixed) {
    step = failed;
    os_error = 0;
    text[0] = '\0';
    Append(fixed);
}

void Failure::Append(const char* more) {
    std::size_t length = 0;
    while (length + 1 < sizeof text && text[length] != '\0') ++length;
    for (; length + 1 < sizeof text && *more != '\0'; ++length, ++more) text[length] = *more;
    text[length] = '\0';
}

}  // namespace halvik
