#include "core/ui/pages.h"

#include <algorithm>

#include <QString>
#include <QWidget>

namespace pages {

namespace {

std::vector<Page>& entries()
{
    static std::vector<Page> list;
    return list;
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
    QWidget* w = page.make ? page.make() : new QWidget;
    w->setObjectName(QString::fromStdString(page.name));
    return w;
}

void clear()
{
    entries().clear();
}

} // namespace pages
