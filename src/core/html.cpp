#include "core/html.h"

#include <cctype>
#include <memory>
#include <vector>

#include <gumbo.h>

#include <QRegularExpression>
#include <QString>

#include "core/util.h"

namespace html {

namespace {

bool block_tag(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
        return true;
    default:
        return false;
    }
}

bool ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

} // namespace

// Text of the page as a reader sees it: the text nodes outside scripts, styles and templates,
// white space collapsed outside <pre>, a blank between neighbouring nodes, block elements on
// lines of their own. Character references come out decoded, as the parser gives them: the
// decoded text is what the reader and the AI need.
std::string to_text(std::string_view text)
{
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> out(
        gumbo_parse_with_options(&options, text.data(), text.size()),
        [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
    if (!out)
        return {};

    std::string result;
    const auto newline = [&] {
        while (!result.empty() && result.back() == ' ')
            result.pop_back();
        if (!result.empty() && result.back() != '\n')
            result += '\n';
    };
    struct Step
    {
        const GumboNode* node;
        bool closing;
        bool pre;
    };
    std::vector<Step> stack{{out->root, false, false}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const GumboNode* n = step.node;
        if (step.closing) {
            newline();
            continue;
        }
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA || n->type == GUMBO_NODE_WHITESPACE) {
            const std::string_view t(n->v.text.text);
            if (step.pre) {
                result += t;
                continue;
            }
            for (const char c : t) {
                if (!ascii_space(c))
                    result += c;
                else if (!result.empty() && result.back() != ' ' && result.back() != '\n')
                    result += ' ';
            }
            if (!result.empty() && result.back() != ' ' && result.back() != '\n')
                result += ' ';
            continue;
        }
        if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT)
            continue;
        const GumboVector& children =
            n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
        bool pre = step.pre;
        if (n->type == GUMBO_NODE_ELEMENT) {
            const GumboTag tag = n->v.element.tag;
            if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_NOSCRIPT ||
                tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_SVG)
                continue;
            pre = pre || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA;
            if (block_tag(tag)) {
                newline();
                stack.push_back({n, true, pre});
            }
        }
        for (unsigned i = children.length; i-- > 0;)
            stack.push_back({static_cast<const GumboNode*>(children.data[i]), false, pre});
    }
    return util::trim(result);
}

// The charset a page declares in its head (<meta charset="…"> or the http-equiv form).
std::string meta_charset(std::string_view data)
{
    std::string head(data.substr(0, 4096));
    for (char& c : head)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const auto at = head.find("charset=");
    if (at == std::string::npos || head.rfind("<meta", at) == std::string::npos)
        return {};
    std::size_t i = at + 8;
    while (i < head.size() && (head[i] == '"' || head[i] == '\'' || head[i] == ' '))
        ++i;
    std::string name;
    while (i < head.size() &&
           (std::isalnum(static_cast<unsigned char>(head[i])) || head[i] == '-' || head[i] == '_'))
        name += head[i++];
    return name;
}

std::string header_charset(const std::string& content_type)
{
    static const QRegularExpression cs(QStringLiteral(R"re(charset\s*=\s*["']?([A-Za-z0-9_\-:.]+))re"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = cs.match(util::qs(content_type));
    return m.hasMatch() ? util::ss(m.captured(1)) : std::string();
}

} // namespace html
