#include "service/ui/service_pages.h"

#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "service/ui/update.h"
#include "service/updater.h"

namespace service_pages {

void register_pages()
{
    pages::add_dialog(dialogs::UPDATE, [](QWidget* parent) -> QDialog* {
        const auto held = updater::held_update();
        return held ? new update_ui::UpdateDialog(*held, parent) : nullptr;
    });
    pages::add_dialog(dialogs::FEEDBACK, [](QWidget* parent) -> QDialog* {
        return new update_ui::FeedbackDialog(updater::feedback_url(updater::effective_update_url()), parent);
    });
}

} // namespace service_pages
