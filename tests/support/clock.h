#pragma once
// Stops the program's clock (util::now_ts, util::local_time_text) at a chosen instant for the life
// of the object, so a test of time stamps asserts exact names and times; the system clock comes
// back when it ends.

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "core/util.h"

namespace support {

class FixedClock
{
public:
    explicit FixedClock(double ts) { set(ts); }
    // The local time given, as the user's clock shows it.
    FixedClock(QDate date, QTime time) : FixedClock(local_ts(date, time)) {}
    ~FixedClock() { util::set_fixed_time(std::nullopt); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

    void set(double ts) { util::set_fixed_time(ts); }

    static double local_ts(QDate date, QTime time)
    {
        return static_cast<double>(QDateTime(date, time).toMSecsSinceEpoch()) / 1000.0;
    }
};

} // namespace support
