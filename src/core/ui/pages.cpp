#include "core/ui/pages.h"

#include <algorithm>

#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace pages {

namespace {

std::vector<Page>& entries()
{
    static std::vector<Page> list;
    return list;
}

// A page not part of the program yet says so in one line instead of showing an empty tab.
QWidget* placeholder(const Page& page)
{
    auto* w = new QWidget;
    auto* lay = new QVBoxLayout(w);
    auto* note = new QLabel(QStringLiteral("«") + QString::fromStdString(page.label) +
                            QStringLiteral("» ще не входить у програму — ця сторінка з'явиться в одній із "
                                           "наступних версій."));
    note->setObjectName(QStringLiteral("placeholder_note"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#6c757d;"));
    lay->addWidget(note, 0, Qt::AlignTop);
    return w;
}

} // namespace

void add(Page page)
{
    auto& list = entries();
    auto same = std::find_if(list.begin(), list.end(), [&](const Page& p) { return p.name == page.name; });
    if (same != list.end())
        *same = std::move(page);
    else
        list.push_back(std::move(page));
}

std::vector<Page> of(Host host)
{
    std::vector<Page> out;
    for (const Page& p : entries())
        if (p.host == host)
            out.push_back(p);
    std::stable_sort(out.begin(), out.end(), [](const Page& a, const Page& b) { return a.order < b.order; });
    return out;
}

const Page* find(const std::string& name)
{
    for (const Page& p : entries())
        if (p.name == name)
            return &p;
    return nullptr;
}

QWidget* build(const Page& page)
{
    QWidget* w = page.make ? page.make() : placeholder(page);
    w->setObjectName(QString::fromStdString(page.name));
    return w;
}

Built build_all(Host host)
{
    Built out;
    for (const Page& entry : of(host))
        out.emplace_back(entry, build(entry));
    return out;
}

QWidget* find_built(const Built& built, const std::string& name)
{
    for (const auto& [entry, w] : built)
        if (entry.name == name)
            return w;
    return nullptr;
}

void wire_all(const Built& built, Shell& shell)
{
    for (const auto& [entry, w] : built)
        if (entry.wire)
            entry.wire(w, shell);
}

void shown(const Built& built, const QWidget* shown)
{
    for (const auto& [entry, w] : built)
        if (w == shown && entry.on_shown)
            entry.on_shown(w);
}

std::string tab_text(const Page& page)
{
    return page.icon.empty() ? page.label : page.icon + " " + page.label;
}

void clear()
{
    entries().clear();
}

} // namespace pages
