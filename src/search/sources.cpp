#include "search/sources.h"

#include <cstddef>

namespace sources {

namespace {

constexpr SourceInfo TABLE[] = {
    {"partners", "Мої партнери", "База партнерів — перевіряється першою", "", 0},
    {"prozorro", "Prozorro", "Переможці й учасники схожих закупівель за CPV і регіоном", "", 2},
    {"licenses", "Реєстри ліцензій", "Посилання на публічні реєстри ліцензій", "", 3},
    {"places", "Google Places", "Компанії/бригади на Google Maps за роботою і містом: телефон, сайт, рейтинг",
     "https://console.cloud.google.com → APIs & Services → увімкнути «Places API (New)» → Credentials → API "
     "key",
     4},
    {"odb_kved", "Opendatabot (КВЕД)", "Компанії за кодами КВЕД у регіоні тендера (платний ключ)",
     "opendatabot.ua/api → тариф з доступом до /companies → ключ apiKey", 5},
    {"olx", "OLX", "Відгуки на ВАШІ оголошення OLX (офіційне Partner API) + посилання на пошук послуг",
     "developer.olx.ua → зареєструвати застосунок → client_id / client_secret; redirect URI: "
     "http://127.0.0.1:<порт>/olx/callback",
     6},
    {"robota", "robota.ua", "Публічні вакансії: хто наймає таких фахівців", "", 7},
    {"workua", "Work.ua", "Посилання на вакансії (і захоплення з браузера)", "", 8},
    {"browser", "Посилання для браузера",
     "Готові пошукові посилання: OLX, Budport, Prom.ua, Google Maps, Work.ua", "", 9},
    {"capture", "Захоплені з браузера", "Кандидати, яких ви надіслали з браузера закладкою або вставкою", "",
     1},
    {"ai_web", "AI-пошук", "AI (xAI) з веб-пошуком (платно, ≈$0.05–0.15 за роботу)", "", 10},
};

// Each place of the run order is taken by exactly one source.
constexpr bool runs_are_places()
{
    constexpr std::size_t n = sizeof(TABLE) / sizeof(TABLE[0]);
    for (std::size_t place = 0; place < n; ++place) {
        std::size_t taken = 0;
        for (const SourceInfo& s : TABLE)
            taken += s.run == static_cast<int>(place) ? 1 : 0;
        if (taken != 1)
            return false;
    }
    return true;
}
static_assert(runs_are_places());

} // namespace

const std::span<const SourceInfo> SOURCE_INFO{TABLE};

std::vector<std::string> ids()
{
    std::vector<std::string> out;
    for (const SourceInfo& s : SOURCE_INFO)
        out.emplace_back(s.id);
    return out;
}

} // namespace sources
