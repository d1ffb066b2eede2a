// Whether a data set can be served: every device, waveform, event, log and
// dialogue checked against what the protocol and the frame limit allow.
// Above the model: it uses the reply and block code to measure replies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "model.h"

namespace durvex {

// Empty when the set can be served; otherwise what is wrong with it.
std::string Validate(const DataSet& data);

// Why year, month, day, hour, minute and second name no moment of the
// calendar ("month 13 is not between 1 and 12"), with the index of the
// part at fault; an empty text for a real date and time.
struct DateProblem {
    std::size_t part = 0;
    std::string text;
};
DateProblem CheckDate(const std::array<std::int32_t, 6>& time);

}  // namespace durvex
