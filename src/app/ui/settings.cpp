/*
 * Puts each settings page in a tab, inside a scroll area where its entry asks for one, and
 * translates between pages and tabs when a page is looked up, shown or refreshed.
 */
#include "app/ui/settings.h"

#include <QScrollArea>

#include "core/ui/forms.h"

namespace settings {

SettingsWidget::SettingsWidget(QWidget* parent, pages::Build build)
    : QTabWidget(parent), m_pages(new pages::HostPages(pages::Host::settings, build, this))
{
    for (const pages::Page& entry : m_pages->entries()) {
        QWidget* w = m_pages->placed(entry.name);
        // For a scrolled page the tab widget is the scroll area, so `refresh` and `index_of_page`
        // have to look inside it.
        const int i = addTab(entry.scrolled ? static_cast<QWidget*>(forms::scroll(w)) : w,
                             QString::fromStdString(pages::tab_text(entry)));
        if (!entry.tip.empty())
            setTabToolTip(i, QString::fromStdString(entry.tip));
    }
    // Connected after the loop because adding the first tab already changes the current index from
    // -1 to 0, which would call `refresh` during construction.
    connect(this, &QTabWidget::currentChanged, this, &SettingsWidget::refresh);
}

void SettingsWidget::refresh()
{
    QWidget* shown = currentWidget();
    if (auto* area = qobject_cast<QScrollArea*>(shown))
        shown = area->widget();
    pages::shown(m_pages->built(), m_pages->page_for(shown));
}

QWidget* SettingsWidget::page(const std::string& name) const
{
    return m_pages->get(name);
}

int SettingsWidget::index_of_page(QWidget* page) const
{
    if (!page)
        return -1;
    for (int i = 0; i < count(); ++i) {
        QWidget* w = widget(i);
        if (w == page)
            return i;
        if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget() == page)
            return i;
    }
    return -1;
}

bool SettingsWidget::show_page(QWidget* page)
{
    const int i = index_of_page(page);
    if (i < 0)
        return false;
    setCurrentIndex(i);
    return true;
}

} // namespace settings
