#pragma once
// The window's banner rules, without a window: from what the window knows (the AI key, the
// provider balance's warning, the company profile, an update banner on show) to the banner to
// show, its text, its button and where the button leads. The window draws what `choose` returns.

#include <string>

namespace banner {

// Where the banner's button leads.
enum class Target { ai, company, update };

enum class Kind {
    keep,        // an update banner is on show: it stays as it is
    none,        // nothing to ask: the banner is hidden
    no_ai_key,   // first run: no AI key in force
    low_balance, // the provider's balance runs low
    company,     // the company profile is not filled in
    update,      // a new version is out
};

struct Facts
{
    bool update_shown = false;       // the update banner is on show
    bool ai_key_missing = true;      // no AI key in force (an unreadable one counts as none)
    std::string low_balance_warning; // the provider's balance warning, empty when none
    bool company_filled = true;      // the company profile is filled in (an unreadable one counts as filled)
};

struct Banner
{
    Kind kind = Kind::none;
    std::string text;
    std::string button; // the button's text
    Target target = Target::ai;

    bool shown() const { return kind != Kind::none && kind != Kind::keep; }
};

// The settings button's text, the button of every banner but the balance's and the update's.
inline const char* const OPEN_SETTINGS = "Відкрити налаштування";

// The first rule that holds: an update on show stays, then a missing AI key, a low balance, an
// unfilled company profile; else no banner.
Banner choose(const Facts& facts);
// The banner of a new version, with the updater's message.
Banner update(const std::string& message);

} // namespace banner
