#pragma once
// The settings a real-time benchmark takes from its environment.
#include <cstdlib>
#include <string>

namespace bench {

// The variable as a whole number; `fallback` when it is unset or empty.
inline int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// The variable's text; empty when it is unset.
inline std::string env_str(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace bench
