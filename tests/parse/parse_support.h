// Helpers shared by the parse tests.
#pragma once

#include <cstdint>
#include <string>

#include "support/default_session.h"

namespace halvik::testing {

// Parses `payload` (NULs included) with ParseResponse.
inline std::int32_t Parse(const std::string& payload, std::int32_t* kind = nullptr) {
    std::int32_t ignored = -1;
    return Reply().Parse(payload.data(), static_cast<std::int32_t>(payload.size()), kind != nullptr ? kind : &ignored);
}

// Entry `index`'s text, or "<none>" when there is no such entry.
inline std::string LineText(std::int32_t index) {
    char* text = nullptr;
    if (Reply().GetLine(index, nullptr, &text) != RC_OK) return "<none>";
    return text;
}

}  // namespace halvik::testing
