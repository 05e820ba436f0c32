// Reading, setting and clearing environment variables in tests; Windows' C runtime has no
// setenv or unsetenv, and there an empty value removes the variable.
#pragma once

#include <cstdlib>
#include <string>

namespace tapquill::test_support {

// The variable's value, "" when it is not set.
[[nodiscard]] inline std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

inline void set_environment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

inline void unset_environment(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

}  // namespace tapquill::test_support
