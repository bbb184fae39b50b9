/*
 * Turns plain facts into a banner value and keeps no state. The new-version banner is built apart
 * from the rules; once it is on show, the caller reports it through update_shown and the rules
 * leave it in place.
 */
#include "app/banner.h"

namespace banner {

Banner choose(const Facts& f)
{
    // Tested first because shown() is false for keep as well as for none: the caller must read the
    // kind to tell leaving a banner from hiding it.
    if (f.update_shown)
        return {Kind::keep, "", "", Target::update};
    if (f.ai_key_missing)
        return {Kind::no_ai_key,
                "👋 Перший запуск: введіть ключ xAI (Налаштування → AI) — без нього не працюють AI-функції "
                "(автосмета, розбивка, ризики). Пошук тендерів працює і без ключа.",
                OPEN_SETTINGS, Target::ai};
    if (!f.low_balance_warning.empty())
        return {Kind::low_balance, "⚠ " + f.low_balance_warning, "💳 Поповнити", Target::ai};
    if (!f.company_filled)
        return {Kind::company,
                "Заповніть профіль компанії (можливості, ліцензії) — тоді роботи "
                "діляться на «самі» / «потрібен виконавець».",
                OPEN_SETTINGS, Target::company};
    return {Kind::none, "", OPEN_SETTINGS, Target::ai};
}

Banner update(const std::string& message)
{
    return {Kind::update, "⬆ " + message + " Подивіться, що нового, і встановіть в один клік.",
            "Що нового / оновити", Target::update};
}

} // namespace banner
