#include "works/ui/page_kit.h"

#include <QPushButton>

#include "core/ui/common.h"
#include "core/util.h"

namespace page_kit {

QPushButton* button(const QString& text, const char* color, const char* name, const QString& tip)
{
    auto* b = common::button(text, color, tip);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

bool is_web_address(const std::string& url)
{
    return common::is_web_address(util::qs(url));
}

std::string web_link(const std::string& url, const std::string& text)
{
    if (!is_web_address(url))
        return util::html_escape(text);
    // In double quotes, which the escape covers; an apostrophe in the address stays inside it.
    return "<a href=\"" + util::html_escape(util::trim(url)) + "\">" + util::html_escape(text) + "</a>";
}

} // namespace page_kit
