// An environment variable set (or unset, with nullptr) for as long as the object lives, then
// put back as it was, so that no test leaves its setting to the tests after it.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

class SScopedEnv {
public:
    SScopedEnv(const char* name, const char* value) : m_strName(name) {
        if (const char* old = getenv(name)) {
            m_old = old;
        }
        Set(value);
    }
    ~SScopedEnv() { Set(m_old ? m_old->c_str() : nullptr); }
    SScopedEnv(const SScopedEnv&) = delete;
    SScopedEnv& operator=(const SScopedEnv&) = delete;

    void Set(const char* value) {
        if (value != nullptr) {
            setenv(m_strName.c_str(), value, 1);
        } else {
            unsetenv(m_strName.c_str());
        }
    }

private:
    std::string m_strName;
    std::optional<std::string> m_old;
};
