// The window's banner rules, from what the window knows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/banner.h"

// Each case sets the conditions of the later rules as well, so it passes only if the earlier rule
// wins. A new rule needs a row that shows its place in that order.
TEST(Banner, TheFirstRuleThatHoldsChoosesTheBanner)
{
    struct Case
    {
        const char* what;
        // Filled by position: an update is on show, the key is missing, the balance warning (empty
        // when there is none), the profile is filled in.
        banner::Facts facts;
        banner::Kind kind;
        banner::Target target;
        std::string text;
        std::string button;
    };
    const std::string open = banner::OPEN_SETTINGS;
    const std::vector<Case> cases = {
        {"an update on show stays over every other rule",
         {true, true, "Баланс низький", false},
         banner::Kind::keep,
         banner::Target::update,
         "",
         ""},
        {"no key comes before the balance and the profile",
         {false, true, "Баланс низький", false},
         banner::Kind::no_ai_key,
         banner::Target::ai,
         "👋 Перший запуск: введіть ключ xAI (Налаштування → AI) — без нього не працюють AI-функції "
         "(автосмета, розбивка, ризики). Пошук тендерів працює і без ключа.",
         open},
        {"a low balance comes before the profile",
         {false, false, "Баланс 1.20 $", false},
         banner::Kind::low_balance,
         banner::Target::ai,
         "⚠ Баланс 1.20 $",
         "💳 Поповнити"},
        {"an unfilled profile",
         {false, false, "", false},
         banner::Kind::company,
         banner::Target::company,
         "Заповніть профіль компанії (можливості, ліцензії) — тоді роботи діляться на «самі» / «потрібен "
         "виконавець».",
         open},
        {"nothing to ask", {false, false, "", true}, banner::Kind::none, banner::Target::ai, "", open},
    };
    for (const Case& c : cases) {
        const banner::Banner b = banner::choose(c.facts);
        EXPECT_EQ(b.kind, c.kind) << c.what;
        // Both keep and none show no new banner, but they stay distinct kinds: keep means that the
        // update banner already there is left alone.
        EXPECT_EQ(b.shown(), c.kind != banner::Kind::keep && c.kind != banner::Kind::none) << c.what;
        // For these two kinds the target, text and button of the row are not compared.
        if (!b.shown())
            continue;
        EXPECT_EQ(b.target, c.target) << c.what;
        EXPECT_EQ(b.text, c.text) << c.what;
        EXPECT_EQ(b.button, c.button) << c.what;
    }
}

// The caller supplies just the sentence naming the version; the arrow, the invitation and the
// button text are added by banner::update.
TEST(Banner, ANewVersionLeadsToTheUpdate)
{
    const banner::Banner b = banner::update("Доступна версія 2.1.");
    EXPECT_TRUE(b.shown());
    EXPECT_EQ(b.target, banner::Target::update);
    EXPECT_EQ(b.text, "⬆ Доступна версія 2.1. Подивіться, що нового, і встановіть в один клік.");
    EXPECT_EQ(b.button, "Що нового / оновити");
}
