// Setting and clearing environment variables in tests; Windows' C runtime has no setenv or
// unsetenv, and there an empty value removes the variable.
#pragma once

#include <cstdlib>

namespace tapquill::test_support {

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
