// Exports that describe the library itself and read no session.
#include "core/bounded_copy.h"
#include "core/result_codes.h"
#include "halvik.h"

using namespace halvik;

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_FuncErrorMsg(int32_t code, char* buffer, int32_t count,
                                                                  int32_t* length) {
    if (length != nullptr) *length = 0;
    // With no buffer the count is forced to 0, so the copy is told there is no room whatever size
    // the host passed.
    if (buffer == nullptr) count = 0;
    const std::int32_t copied = BoundedCopy(ResultMessage(code), buffer, count);
    if (length != nullptr) *length = copied;
    return copied;
}

extern "C" HALVIK_API void HALVIK_CALL halvik_Get_Version(int32_t* major, int32_t* minor) {
    // The pointers are checked separately, so a host that wants one number can pass null for the
    // other.
    if (major != nullptr) *major = HALVIK_VERSION_MAJOR;
    if (minor != nullptr) *minor = HALVIK_VERSION_MINOR;
}
