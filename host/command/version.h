// The quarn command's version, shown by `quarn --version`.
#pragma once

namespace quarn::command {

inline constexpr const char* quarnversion = "0.3.0";

}  // namespace quarn::command
