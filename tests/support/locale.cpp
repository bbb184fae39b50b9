/*
 * Sets LC_NUMERIC for the object's life, first remembering the old setting so that the destructor
 * can put it back.
 */
#include "support/locale.h"

#include <clocale>
#include <cstring>

namespace support {

CommaLocale::CommaLocale()
{
    // Copied into a string because later setlocale calls may overwrite the returned text.
    if (const char* now = std::setlocale(LC_NUMERIC, nullptr))
        m_previous = now;
    for (const char* name : {"uk_UA.UTF-8", "uk_UA.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            m_active = true;
            return;
        }
    }
    std::setlocale(LC_NUMERIC, m_previous.empty() ? "C" : m_previous.c_str());
}

CommaLocale::~CommaLocale()
{
    std::setlocale(LC_NUMERIC, m_previous.empty() ? "C" : m_previous.c_str());
}

} // namespace support
