#pragma once
// Switches the C library's number conventions (LC_NUMERIC) to Ukrainian, which writes a decimal
// comma, for the life of the object, as the window does when the user's environment is Ukrainian;
// the previous setting comes back when it ends. Tests skip when the locale is not installed
// (scripts/setup generates it).

#include <string>

namespace support {

class CommaLocale
{
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // True when a locale with a decimal comma is in force.
    bool active() const { return m_active; }

private:
    std::string m_previous;
    bool m_active = false;
};

// The reason given when CommaLocale could not be set.
inline constexpr const char* NO_COMMA_LOCALE =
    "the uk_UA.UTF-8 locale is not installed (scripts/setup generates it)";

} // namespace support
