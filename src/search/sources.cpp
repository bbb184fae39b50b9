#include "search/sources.h"

namespace sources {

// Constant-initialised, so other modules may read it while they build their own tables.
const std::array<SourceInfo, 11> SOURCE_INFO{{
    {"partners", "Мої партнери", "База партнерів — перевіряється першою", ""},
    {"prozorro", "Prozorro", "Переможці й учасники схожих закупівель за CPV і регіоном", ""},
    {"licenses", "Реєстри ліцензій", "Посилання на публічні реєстри ліцензій", ""},
    {"places", "Google Places", "Компанії/бригади на Google Maps за роботою і містом: телефон, сайт, рейтинг",
     "https://console.cloud.google.com → APIs & Services → увімкнути «Places API (New)» → Credentials → API "
     "key"},
    {"odb_kved", "Opendatabot (КВЕД)", "Компанії за кодами КВЕД у регіоні тендера (платний ключ)",
     "opendatabot.ua/api → тариф з доступом до /companies → ключ apiKey"},
    {"olx", "OLX", "Відгуки на ВАШІ оголошення OLX (офіційне Partner API) + посилання на пошук послуг",
     "developer.olx.ua → зареєструвати застосунок → client_id / client_secret; redirect URI: "
     "http://127.0.0.1:<порт>/olx/callback"},
    {"robota", "robota.ua", "Публічні вакансії: хто наймає таких фахівців", ""},
    {"workua", "Work.ua", "Посилання на вакансії (і захоплення з браузера)", ""},
    {"browser", "Посилання для браузера",
     "Готові пошукові посилання: OLX, Budport, Prom.ua, Google Maps, Work.ua", ""},
    {"capture", "Захоплені з браузера", "Кандидати, яких ви надіслали з браузера закладкою або вставкою", ""},
    {"ai_web", "AI-пошук", "AI (xAI) з веб-пошуком (платно, ≈$0.05–0.15 за роботу)", ""},
}};

} // namespace sources
