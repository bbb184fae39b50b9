#include "ai/ui/ai_pages.h"

#include <QObject>

#include "ai/ui/ai_settings.h"
#include "core/ui/pages.h"

namespace ai_pages {

void register_pages()
{
    pages::Page page;
    page.name = "settings_ai";
    page.host = pages::Host::settings;
    page.order = 10;
    page.label = "AI і витрати";
    page.make = [] { return new ai_settings::AISettingsWidget; };
    page.wire = [](QWidget* w, pages::Shell& shell) {
        auto* ai = qobject_cast<ai_settings::AISettingsWidget*>(w);
        QObject::connect(ai, &ai_settings::AISettingsWidget::balance_changed, ai,
                         [&shell] { shell.refresh_banner(); });
    };
    // The spending table and the balance line read the ledger, which other pages add to.
    page.on_shown = [](QWidget* w) { qobject_cast<ai_settings::AISettingsWidget*>(w)->refresh_usage(); };
    page.on_event = [](QWidget* w, const std::string& event) {
        if (event == "balance_read")
            qobject_cast<ai_settings::AISettingsWidget*>(w)->refresh_usage();
    };
    pages::add(page);
}

} // namespace ai_pages
