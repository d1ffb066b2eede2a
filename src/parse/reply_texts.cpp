// Exports that hand the last reply's error or warning text to the host.
#include "halvik.h"
#include "parse/parsed_response.h"
#include "transport/bounded_copy.h"

namespace {

// The text is copied literally; an absent text leaves the buffer untouched.
// A missing count, or a missing buffer that would be written, is refused.
int32_t CopyReplyText(const char* text, char* buffer, int32_t size, int32_t* written) {
    if (written == nullptr || (buffer == nullptr && size > 0)) return RC_BAD_PARAMETER;
    *written = 0;
    if (text == nullptr) return RC_OK;
    *written = halvik::BoundedCopy(text, buffer, size);
    return RC_OK;
}

}  // namespace

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_ERROR_Msg(char* buffer, int32_t size, int32_t* written) {
    return CopyReplyText(halvik::parse::GetErrorText(), buffer, size, written);
}

extern "C" HALVIK_API int32_t HALVIK_CALL halvik_Get_WARNING_Msg(char* buffer, int32_t size,
                                                                 int32_t* written) {
    return CopyReplyText(halvik::parse::GetWarningText(), buffer, size, written);
}
