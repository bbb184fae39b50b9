#include "app/ui/first_run.h"

#include <QDialog>
#include <QStatusBar>
#include <QTimer>

#include "ai/ui/ai_settings.h"
#include "app/ui/main_window.h"
#include "app/ui/settings.h"
#include "core/ui/common.h"
#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "core/util.h"
#include "search/ui/profiles.h"
#include "search/ui/search.h"
#include "service/ui/tour.h"
#include "service/ui/wizard.h"

namespace first_run {

void FirstRun::maybe_run()
{
    main_window::MainWindow& w = m_window;
    if (!w.is_loaded()) {
        // The wizard reads and writes the settings: it waits for the start-up load.
        QObject::connect(
            &w, &main_window::MainWindow::start_loaded, &w, [this] { maybe_run(); },
            Qt::SingleShotConnection);
        return;
    }
    if (wizard::wizard_needed()) {
        run(true);
        if (tour::tour_needed())
            QTimer::singleShot(600, &w, [&w] { w.start_tour(); });
    } else if (tour::tour_needed()) {
        w.statusBar()->showMessage(
            QStringLiteral("Новинка: тур по інтерфейсу — кнопка «? Підказка» праворуч угорі або F1"), 20000);
    }
}

void FirstRun::run(bool auto_start)
{
    main_window::MainWindow& w = m_window;
    wizard::FirstRunWizard dialog(&w);
    if (dialog.exec() != QDialog::Accepted) {
        // Only the automatic run remembers that it was left: it never opens by itself again.
        if (auto_start)
            wizard::mark_skipped();
        // A key tested in the wizard was stored at once and counts from then on.
        follow_key();
        return;
    }
    const wizard::WizardOutcome outcome = dialog.apply();
    if (!outcome.key_note.empty())
        common::warn(&w, QStringLiteral("Майстер першого запуску"), util::qs(outcome.key_note));
    reload_setup_pages();
    w.broadcast(events::DIRECTIONS_CHANGED);
    follow_key();
    w.statusBar()->showMessage(QStringLiteral("Додано напрямів: ") + QString::number(outcome.added.size()),
                               10000);
    if (outcome.run_search) {
        w.open_page(pages::names::SEARCH);
        QTimer::singleShot(200, &w, [&w] {
            if (auto* tenders = qobject_cast<search::TenderSearchWidget*>(w.page(pages::names::SEARCH)))
                tenders->on_search();
        });
    }
}

void FirstRun::reload_setup_pages()
{
    settings::SettingsWidget* frame = m_window.settings_widget();
    if (!frame)
        return; // the settings pages are built from the store once the start-up load is done
    const pages::HostPages* host = frame->host_pages();
    if (auto* company =
            qobject_cast<profiles::CompanyWidget*>(host->built_page(pages::names::SETTINGS_COMPANY)))
        company->load();
    if (auto* editor =
            qobject_cast<profiles::DirectionsEditor*>(host->built_page(pages::names::SETTINGS_DIRECTIONS)))
        editor->reload();
}

void FirstRun::follow_key()
{
    // The AI page's key field and its status line both follow the key the wizard stored.
    if (settings::SettingsWidget* frame = m_window.settings_widget())
        if (auto* ai = qobject_cast<ai_settings::AISettingsWidget*>(
                frame->host_pages()->built_page(pages::names::SETTINGS_AI)))
            ai->reload_key();
    m_window.update_banner();
    m_window.refresh_status();
}

} // namespace first_run
