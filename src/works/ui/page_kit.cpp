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

std::string esc(const std::string& text)
{
    return util::replace_all(util::html_escape(text), "'", "&#39;");
}

bool is_web_address(const std::string& url)
{
    return common::is_web_address(util::qs(url));
}

std::string web_link(const std::string& url, const std::string& text)
{
    if (!is_web_address(url))
        return esc(text);
    return "<a href='" + esc(util::trim(url)) + "'>" + esc(text) + "</a>";
}

} // namespace page_kit
