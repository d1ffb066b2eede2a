// The port a DURVEX server listens on unless told otherwise: where
// durvex-sim listens and halvik connects by default.
#pragma once

namespace halvik_tools {

inline constexpr int kDefaultPort = 6340;

}  // namespace halvik_tools
