#include "core/countries.h"

#include "core/util.h"

namespace countries {

const std::vector<std::pair<std::string, std::string>> COUNTRY_NAMES = {
    {"UA", "Україна"},   {"PL", "Польща"},          {"CN", "Китай"},      {"HK", "Китай (Гонконг)"},
    {"TR", "Туреччина"}, {"DE", "Німеччина"},       {"CZ", "Чехія"},      {"IT", "Італія"},
    {"US", "США"},       {"GB", "Велика Британія"}, {"IN", "Індія"},      {"KR", "Корея"},
    {"JP", "Японія"},    {"TW", "Тайвань"},         {"LT", "Литва"},      {"SK", "Словаччина"},
    {"RO", "Румунія"},   {"HU", "Угорщина"},        {"NL", "Нідерланди"}, {"FR", "Франція"},
    {"ES", "Іспанія"},   {"AT", "Австрія"},         {"VN", "В'єтнам"}};

std::string label(const std::string& raw)
{
    const std::string cc = util::upper(util::trim(raw));
    if (cc.empty())
        return "?";
    for (const auto& [code, name] : COUNTRY_NAMES)
        if (code == cc)
            return name;
    return cc;
}

} // namespace countries
