/*
 * Holds a constant table of executor sources whose row order is the order SOURCE_INFO and ids()
 * give out, while a separate number in the row orders the search runs, checked at compile time so
 * that a wrong number stops the build.
 */
#include "search/sources.h"

#include <cstddef>

namespace sources {

namespace {

// Position and `run` are independent: CAPTURE stands tenth here yet has run 1, straight after
// PARTNERS with 0. A row added or removed means renumbering until the runs again fill 0 to n-1.
constexpr SourceInfo TABLE[] = {
    {PARTNERS, "Мої партнери", "База партнерів — перевіряється першою", "", 0},
    {PROZORRO, "Prozorro", "Переможці й учасники схожих закупівель за CPV і регіоном", "", 2},
    {LICENSES, "Реєстри ліцензій", "Посилання на публічні реєстри ліцензій", "", 3},
    {PLACES, "Google Places", "Компанії/бригади на Google Maps за роботою і містом: телефон, сайт, рейтинг",
     "https://console.cloud.google.com → APIs & Services → увімкнути «Places API (New)» → Credentials → API "
     "key",
     4},
    {ODB_KVED, "Opendatabot (КВЕД)", "Компанії за кодами КВЕД у регіоні тендера (платний ключ)",
     "opendatabot.ua/api → тариф з доступом до /companies → ключ apiKey", 5},
    {OLX, "OLX", "Відгуки на ВАШІ оголошення OLX (офіційне Partner API) + посилання на пошук послуг",
     "developer.olx.ua → зареєструвати застосунок → client_id / client_secret; redirect URI: "
     "http://127.0.0.1:<порт>/olx/callback",
     6},
    {ROBOTA, "robota.ua", "Публічні вакансії: хто наймає таких фахівців", "", 7},
    {WORKUA, "Work.ua", "Посилання на вакансії (і захоплення з браузера)", "", 8},
    {BROWSER, "Посилання для браузера",
     "Готові пошукові посилання: OLX, Budport, Prom.ua, Google Maps, Work.ua", "", 9},
    {CAPTURE, "Захоплені з браузера", "Кандидати, яких ви надіслали з браузера закладкою або вставкою", "",
     1},
    {AI_WEB, "AI-пошук", "AI (xAI) з веб-пошуком (платно, ≈$0.05–0.15 за роботу)", "", 10},
};

// Each place of the run order is taken by exactly one source.
constexpr bool runs_are_places()
{
    constexpr std::size_t n = sizeof(TABLE) / sizeof(TABLE[0]);
    for (std::size_t place = 0; place < n; ++place) {
        std::size_t taken = 0;
        for (const SourceInfo& s : TABLE)
            taken += s.run == static_cast<int>(place) ? 1 : 0;
        // With as many places as rows, one row per place also rules out negative and too large
        // numbers. Two rows with run 4 would give taken = 2 at place 4 and fail the build.
        if (taken != 1)
            return false;
    }
    return true;
}
static_assert(runs_are_places());

} // namespace

// Only a view: it follows the size of TABLE by itself.
const std::span<const SourceInfo> SOURCE_INFO{TABLE};

std::vector<std::string> ids()
{
    std::vector<std::string> out;
    for (const SourceInfo& s : SOURCE_INFO)
        out.emplace_back(s.id);
    return out;
}

} // namespace sources
