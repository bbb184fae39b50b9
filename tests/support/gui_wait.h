#pragma once
// Waiting in GUI tests: runs the event loop until a condition holds or the time is up, and
// returns whether it holds. Use with gtest assertions, e.g.
// `ASSERT_TRUE(support::wait_until([&] { return button->isEnabled(); }));`.

#include <QElapsedTimer>
#include <QTest>

namespace support {

template <class F> bool wait_until(F done, int timeout_ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeout_ms)
        QTest::qWait(10);
    return done();
}

} // namespace support
