#pragma once
// The settings tab: the settings pages every area registers (host `pages::Host::settings`), one
// tab each in their registered order. Each page reads and saves its own settings; the window
// finds a page by its name (`page`, which builds a page not built yet) and shows its tab with
// `show_page`. The window builds each page the first time it is needed
// (pages::Build::when_needed); built on its own, the frame builds them all at once.

#include <string>
#include <utility>
#include <vector>

#include <QTabWidget>

#include "core/ui/pages.h"

namespace settings {

class SettingsWidget final : public QTabWidget
{
    Q_OBJECT
public:
    explicit SettingsWidget(QWidget* parent = nullptr, pages::Build build = pages::Build::now);

    // The page of that name, built now when it is not yet; nullptr when it is not here.
    QWidget* page(const std::string& name) const;
    // Every built page with its registry entry, in tab order.
    const pages::Built& built() const { return m_pages->built(); }
    pages::HostPages* host_pages() const { return m_pages; }
    // The tab holding the page itself or a scroll area around it; -1 when none does.
    int index_of_page(QWidget* page) const;
    // Shows the tab of the page; false when the page is not here.
    bool show_page(QWidget* page);
    // The current page, built first when it is not yet, reads its data again (its `on_shown`),
    // as when its tab is chosen.
    void refresh();

private:
    pages::HostPages* m_pages;
};

} // namespace settings
