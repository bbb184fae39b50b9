/*
 * Fills a fake portal and the saved search directions with matching data. Each phrase becomes one
 * direction and one scripted answer of the portal, and the directions are saved together after the
 * last phrase. Row numbers give both the public ids and the numbers handed to the callback.
 */
#include "common/season.h"

#include <vector>

#include <QDateTime>

#include "search/directions.h"
#include "support/fake_portal.h"

namespace bench_support {

std::string in_days(double days)
{
    return QDateTime::currentDateTimeUtc()
        .addSecs(static_cast<qint64>(days * 86400))
        .toString(Qt::ISODate)
        .toStdString();
}

std::string public_id(int n)
{
    return "UA-2026-03-01-" + std::to_string(100000 + n) + "-a";
}

void add_found(fake_portal::FakePortal& portal, int rows, double days,
               const std::function<void(int n, const Json& row)>& each)
{
    std::vector<directions::Direction> dirs;
    for (int p = 0; p < PHRASES; ++p) {
        const std::string phrase = "фраза" + std::to_string(p);
        directions::Direction d;
        d.name = "Напрям " + std::to_string(p);
        d.phrases = {phrase};
        dirs.push_back(d);
        std::vector<Json> found;
        for (int i = 0; i < rows / PHRASES; ++i) {
            // Phrase 3, row 7 is tender 3007, "UA-2026-03-01-103007-a". Numbers stay distinct
            // while a phrase has at most 1,000 rows.
            const int n = p * 1000 + i;
            Json r = fake_portal::row(public_id(n),
                                      "Постачання товарів: " + phrase + " для установи №" + std::to_string(i),
                                      1e6 - i * 100.0);
            r["tenderPeriod"] = {{"endDate", in_days(days)}};
            r["procuringEntity"] = {{"name", "Комунальне підприємство №" + std::to_string(i % 97)},
                                    {"address", {{"locality", "Київ"}}}};
            // Called once the row is complete and before it is moved into the list.
            if (each)
                each(n, r);
            found.push_back(std::move(r));
        }
        portal.add(phrase, found);
    }
    directions::save(dirs);
}

} // namespace bench_support
