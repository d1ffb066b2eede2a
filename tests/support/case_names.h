// Tables of cases print as their case names in test output.
#pragma once

#include <ostream>

namespace halvik::testing {

template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace halvik::testing
