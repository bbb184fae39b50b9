/*
 * Checks a process-wide registry of pages: the order within one host, replacement by name,
 * building of widgets, and delivery of the shown event. Each test registers entries, builds one
 * host's pages, inspects the resulting entry and widget pairs, then deletes the widgets itself.
 * The registry outlives a test, so the fixture empties it before and after.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

#include "core/ui/pages.h"

namespace {

// Sets no icon, factory or hook, so build_all gives such an entry a placeholder unless the test
// adds a factory.
pages::Page entry(const std::string& name, pages::Host host, int order)
{
    pages::Page p;
    p.name = name;
    p.host = host;
    p.order = order;
    p.label = name;
    return p;
}

std::vector<std::string> names(const std::vector<pages::Page>& list)
{
    std::vector<std::string> out;
    for (const auto& p : list)
        out.push_back(p.name);
    return out;
}

class PageRegistry : public ::testing::Test
{
protected:
    void SetUp() override { pages::clear(); }
    void TearDown() override { pages::clear(); }
};

} // namespace

// A page that lands registers the name of its placeholder: it takes the placeholder's place and
// the host builds it from its factory instead of the empty page.
TEST_F(PageRegistry, LandedPageReplacesItsPlaceholderInPlace)
{
    pages::add(entry("b", pages::Host::settings, 20));
    pages::add(entry("a", pages::Host::settings, 10));
    // Ties with "b" at 20, so registration order decides and "b" stays first.
    pages::add(entry("same_order", pages::Host::settings, 20));
    // Has the lowest order of all, yet must not show up in the settings list.
    pages::add(entry("elsewhere", pages::Host::main, 5));
    EXPECT_EQ(names(pages::of(pages::Host::settings)), (std::vector<std::string>{"a", "b", "same_order"}));

    pages::Page landed = entry("b", pages::Host::settings, 20);
    landed.icon = "🔒";
    landed.make = [] { return new QLabel(QStringLiteral("готово")); };
    pages::add(landed);
    // Appending the second "b" after removing the first would give a, same_order, b.
    EXPECT_EQ(names(pages::of(pages::Host::settings)), (std::vector<std::string>{"a", "b", "same_order"}));

    pages::Built built = pages::build_all(pages::Host::settings);
    ASSERT_EQ(built.size(), 3u);
    auto* label = qobject_cast<QLabel*>(pages::find_built(built, "b"));
    ASSERT_NE(label, nullptr);
    // The factory sets no object name, so this one comes from build_all.
    EXPECT_EQ(label->objectName(), QStringLiteral("b"));
    EXPECT_EQ(pages::tab_text(built[1].first), "🔒 b");
    EXPECT_EQ(pages::tab_text(built[0].first), "a");
    // A placeholder is a page named after its entry that says in one line it is not built yet.
    EXPECT_EQ(pages::find_built(built, "a")->objectName(), QStringLiteral("a"));
    auto* note = pages::find_built(built, "a")->findChild<QLabel*>(QStringLiteral("placeholder_note"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("«a» ще не входить у програму — ця сторінка з'явиться в одній із "
                                           "наступних версій."));
    EXPECT_EQ(pages::find_built(built, "elsewhere"), nullptr);
    EXPECT_EQ(pages::find("missing"), nullptr);
    for (auto& [e, w] : built)
        delete w;
}

TEST_F(PageRegistry, ShownCallsOnlyThatPagesHook)
{
    std::vector<std::string> calls;
    for (const char* name : {"a", "b"}) {
        pages::Page p = entry(name, pages::Host::partners, 0);
        // The hook runs after the loop has ended, so name is captured by value.
        p.on_shown = [&calls, name](QWidget*) { calls.emplace_back(name); };
        pages::add(p);
    }
    pages::Built built = pages::build_all(pages::Host::partners);
    // Both orders are 0, so index 1 is "b", registered second.
    pages::shown(built, built[1].second);
    // A widget outside the built list must trigger no hook.
    QWidget stranger;
    pages::shown(built, &stranger);
    EXPECT_EQ(calls, (std::vector<std::string>{"b"}));
    for (auto& [e, w] : built)
        delete w;
}
