#pragma once
// Failure messages show a QString as its text.

#include <ostream>

#include <QString>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
