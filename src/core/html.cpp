#include "core/html.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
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

bool ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

using Names = std::unordered_set<std::string_view>;

// Elements that never hold anything.
const Names VOID_ELEMENTS = {"area",  "base",  "basefont", "bgsound", "br",    "col",     "embed",
                             "frame", "hr",    "image",    "img",     "input", "keygen",  "link",
                             "meta",  "param", "source",   "track",   "wbr",   "menuitem"};
// Elements whose content is text up to their own end tag.
const Names RAW_TEXT = {"script", "style", "xmp", "iframe", "noembed", "noframes", "title", "textarea"};
// The parser makes these itself and never nests them.
const Names NEVER_NESTED = {"html",  "head",     "body", "frameset", "tbody", "thead",
                            "tfoot", "colgroup", "rb",   "rt",       "rtc",   "rp"};
// Start tags that close an open paragraph.
const Names CLOSES_P = {"address", "article", "aside", "blockquote", "center",     "details", "dialog",
                        "dir",     "div",     "dl",    "fieldset",   "figcaption", "figure",  "footer",
                        "form",    "h1",      "h2",    "h3",         "h4",         "h5",      "h6",
                        "header",  "hgroup",  "hr",    "listing",    "main",       "menu",    "nav",
                        "ol",      "p",       "pre",   "section",    "summary",    "table",   "ul",
                        "li",      "dd",      "dt",    "plaintext",  "xmp"};
// Formatting elements: an end tag that meets other blocks above its element moves that element
// below them instead of closing them.
const Names FORMATTING = {"a",    "b", "big",   "code",   "em",     "font", "i",
                          "nobr", "s", "small", "strike", "strong", "tt",   "u"};
// Elements an end tag of an ordinary element does not close past.
const Names SPECIAL = {"address",  "applet",     "area",     "article",    "aside",    "base",     "basefont",
                       "bgsound",  "blockquote", "body",     "br",         "button",   "caption",  "center",
                       "col",      "colgroup",   "dd",       "details",    "dir",      "div",      "dl",
                       "dt",       "embed",      "fieldset", "figcaption", "figure",   "footer",   "form",
                       "frame",    "frameset",   "h1",       "h2",         "h3",       "h4",       "h5",
                       "h6",       "head",       "header",   "hgroup",     "hr",       "html",     "iframe",
                       "img",      "input",      "li",       "link",       "listing",  "main",     "marquee",
                       "menu",     "meta",       "nav",      "noembed",    "noframes", "noscript", "object",
                       "ol",       "p",          "param",    "plaintext",  "pre",      "script",   "section",
                       "select",   "source",     "style",    "summary",    "table",    "tbody",    "td",
                       "template", "textarea",   "tfoot",    "th",         "thead",    "title",    "tr",
                       "track",    "ul",         "wbr",      "xmp",        "svg",      "math"};
// Start tags that end foreign content (SVG, MathML) and go on as HTML.
const Names LEAVES_FOREIGN = {
    "b",     "big",   "blockquote", "body",   "br",   "center", "code",  "dd", "div",  "dl",   "dt",
    "em",    "embed", "h1",         "h2",     "h3",   "h4",     "h5",    "h6", "head", "hr",   "i",
    "img",   "li",    "listing",    "menu",   "meta", "nobr",   "ol",    "p",  "pre",  "ruby", "s",
    "small", "span",  "strong",     "strike", "sub",  "sup",    "table", "tt", "u",    "ul",   "var"};
const Names HEADINGS = {"h1", "h2", "h3", "h4", "h5", "h6"};

// The stack of open elements as the parser would keep it, told from the tags alone: close
// enough to real pages (end tags left out of paragraphs, list items and cells, misnested
// formatting) that a page is judged by the depth the parser reaches. Each step costs O(1) apart
// from pops, which each element meets once.
class OpenElements
{
public:
    std::size_t depth() const { return m_depth; }
    bool foreign() const { return m_foreign > 0; }

    void start(const std::string& name, bool self_closing)
    {
        if (foreign()) {
            if (LEAVES_FOREIGN.count(name) == 0) {
                if (!self_closing)
                    push(name);
                return;
            }
            while (foreign())
                pop();
        }
        if (VOID_ELEMENTS.count(name) > 0 || NEVER_NESTED.count(name) > 0)
            return;
        if (CLOSES_P.count(name) > 0)
            close_in_scope("p", {"button"});
        if (name == "li") {
            close_in_scope("li", {"ol", "ul"});
        } else if (name == "dd" || name == "dt") {
            close_in_scope("dd", {});
            close_in_scope("dt", {});
        } else if (name == "td" || name == "th") {
            close_in_table("td");
            close_in_table("th");
        } else if (name == "tr") {
            close_in_table("tr");
        } else if (name == "a" || name == "nobr" || name == "button") {
            close_in_scope(name, {});
        } else if (HEADINGS.count(name) > 0) {
            if (!m_stack.empty() && HEADINGS.count(m_stack.back().name) > 0)
                pop();
        } else if (name == "option") {
            if (!m_stack.empty() && m_stack.back().name == "option")
                pop();
        } else if (name == "form" && last("form") > 0) {
            return; // a form inside a form is ignored
        }
        push(name);
        if (name == "svg" || name == "math")
            ++m_foreign;
    }

    void end(const std::string& name)
    {
        if (foreign()) {
            if (const std::size_t at = last(name))
                pop_to(at - 1);
        } else if (name == "tbody" || name == "thead" || name == "tfoot") {
            close_in_table("tr");
        } else if (name == "td" || name == "th" || name == "tr") {
            close_in_table(name);
        } else if (name == "table") {
            const std::size_t at = last("table");
            if (at > last("template"))
                pop_to(at - 1);
        } else if (HEADINGS.count(name) > 0) {
            std::size_t at = 0;
            for (const std::string_view h : HEADINGS)
                at = std::max(at, last(h));
            if (at > 0 && at >= scope_limit({}))
                pop_to(at - 1);
        } else if (name == "p") {
            close_in_scope("p", {"button"});
        } else if (name == "li") {
            close_in_scope("li", {"ol", "ul"});
        } else if (SPECIAL.count(name) > 0) {
            close_in_scope(name, {});
        } else if (const std::size_t at = last(name)) {
            // An ordinary element closes only when no block stands above it; a formatting
            // element with blocks above it leaves the stack, and the parser opens a copy of it
            // inside the innermost block, which the next end tag of that block closes.
            if (last_special() <= at)
                pop_to(at - 1);
            else if (FORMATTING.count(name) > 0)
                take_out(at - 1);
        }
    }

private:
    struct Open
    {
        std::string name;
        bool alive = true; // false: taken out of the middle of the stack
    };
    std::vector<Open> m_stack;
    std::unordered_map<std::string, std::vector<std::size_t>> m_at; // name → indexes of the live ones
    std::vector<std::size_t> m_special;                             // indexes of SPECIAL elements
    std::size_t m_depth = 0;
    int m_foreign = 0;

    // One past the index of the last open element of that name; 0 when none is open.
    std::size_t last(std::string_view name) const
    {
        const auto it = m_at.find(std::string(name));
        return it == m_at.end() || it->second.empty() ? 0 : it->second.back() + 1;
    }
    std::size_t last_special() const { return m_special.empty() ? 0 : m_special.back() + 1; }

    // One past the last element that bounds a scope: tables, cells, foreign content and `extra`.
    std::size_t scope_limit(std::initializer_list<std::string_view> extra) const
    {
        std::size_t at = 0;
        for (const std::string_view b :
             {"applet", "caption", "table", "td", "th", "marquee", "object", "template", "svg", "math"})
            at = std::max(at, last(b));
        for (const std::string_view b : extra)
            at = std::max(at, last(b));
        return at;
    }

    void close_in_scope(std::string_view name, std::initializer_list<std::string_view> extra)
    {
        const std::size_t at = last(name);
        if (at > 0 && at >= scope_limit(extra))
            pop_to(at - 1);
    }

    void close_in_table(std::string_view name)
    {
        const std::size_t at = last(name);
        if (at > last("table"))
            pop_to(at - 1);
    }

    void push(const std::string& name)
    {
        m_at[name].push_back(m_stack.size());
        if (SPECIAL.count(name) > 0)
            m_special.push_back(m_stack.size());
        m_stack.push_back({name, true});
        ++m_depth;
    }

    void pop()
    {
        const Open& top = m_stack.back();
        if (top.alive) {
            m_at[top.name].pop_back();
            if (!m_special.empty() && m_special.back() + 1 == m_stack.size())
                m_special.pop_back();
            if (top.name == "svg" || top.name == "math")
                --m_foreign;
            --m_depth;
        }
        m_stack.pop_back();
    }

    void pop_to(std::size_t index)
    {
        while (m_stack.size() > index)
            pop();
    }

    // The last element of its name leaves the middle of the stack.
    void take_out(std::size_t index)
    {
        Open& e = m_stack[index];
        m_at[e.name].pop_back();
        e.alive = false;
        --m_depth;
    }
};

struct Layout
{
    bool too_deep = false;
    std::vector<std::size_t> cuts; // offsets where the pieces after the first begin
};

std::size_t find_ci(std::string_view s, std::string_view needle, std::size_t from)
{
    for (std::size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 1)) {
        std::size_t k = 0;
        while (k < needle.size() && at + 2 + k < s.size() && (s[at + 2 + k] | 0x20) == needle[k])
            ++k;
        if (k == needle.size() && (at + 2 + k >= s.size() || ascii_space(s[at + 2 + k]) ||
                                   s[at + 2 + k] == '/' || s[at + 2 + k] == '>'))
            return at;
    }
    return std::string_view::npos;
}

// The end of the tag whose name ends at `i`: the offset of its ">" (attribute values in quotes
// may hold one); npos when the page ends first.
std::size_t tag_end(std::string_view s, std::size_t i)
{
    while (i < s.size()) {
        const char c = s[i];
        if (c == '>')
            return i;
        if (c == '"' || c == '\'') {
            // A quote opens a value only after "=", but a quote elsewhere is rare enough and
            // reading it as one errs towards a longer tag.
            const std::size_t close = s.find(c, i + 1);
            if (close == std::string_view::npos)
                return close;
            i = close + 1;
            continue;
        }
        ++i;
    }
    return std::string_view::npos;
}

// One pass over the markup: the depth the parser would reach (counting stops past `limit`) and
// the places where pieces of about `piece` bytes may begin: at a start tag outside comments,
// scripts and other raw text.
Layout layout(std::string_view s, int limit, std::size_t piece)
{
    Layout out;
    OpenElements open;
    std::size_t last_cut = 0;
    std::size_t i = 0;
    std::string name;
    while (i < s.size()) {
        const std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos || lt + 1 >= s.size())
            break;
        i = lt;
        const char c = s[i + 1];
        if (c == '!' || c == '?' || (c == '/' && !(i + 2 < s.size() && ascii_letter(s[i + 2])))) {
            std::size_t end;
            if (s.compare(i, 4, "<!--") == 0)
                end = s.find("-->", i + 2) == std::string_view::npos ? s.size() : s.find("-->", i + 2) + 3;
            else if (open.foreign() && s.compare(i, 9, "<![CDATA[") == 0)
                end = s.find("]]>", i + 9) == std::string_view::npos ? s.size() : s.find("]]>", i + 9) + 3;
            else
                end = s.find('>', i + 1) == std::string_view::npos ? s.size() : s.find('>', i + 1) + 1;
            i = end;
            continue;
        }
        const bool closing = c == '/';
        std::size_t j = i + (closing ? 2 : 1);
        if (!ascii_letter(s[j])) {
            ++i; // a "<" that opens no tag is text
            continue;
        }
        name.clear();
        while (j < s.size() && !ascii_space(s[j]) && s[j] != '/' && s[j] != '>') {
            const char ch = s[j++];
            name += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        }
        const std::size_t gt = tag_end(s, j);
        if (gt == std::string_view::npos)
            break;
        if (closing) {
            open.end(name);
            i = gt + 1;
            continue;
        }
        if (i - last_cut >= piece) {
            out.cuts.push_back(i);
            last_cut = i;
        }
        open.start(name, s[gt - 1] == '/');
        if (open.depth() > static_cast<std::size_t>(limit)) {
            out.too_deep = true;
            return out;
        }
        i = gt + 1;
        if (name == "plaintext" && !open.foreign())
            break; // the rest of the page is text
        if (RAW_TEXT.count(name) > 0 && (!open.foreign() || name == "script" || name == "style")) {
            const std::size_t close = find_ci(s, name, i);
            if (close == std::string_view::npos)
                break;
            i = close;
        }
    }
    return out;
}

// Gathers the text of the pieces of one page, in order, into one result.
class TextWriter
{
public:
    // The text of one piece's tree: `prefix` bytes at its start reopened the elements open where
    // the piece before it ended (their opening adds nothing), and unless `last`, the elements
    // still open at its end (`open_at_end`) go on in the next piece (their closing adds nothing).
    void add(const GumboNode* root, std::size_t prefix, const std::set<const GumboNode*>& open_at_end,
             bool last)
    {
        struct Step
        {
            const GumboNode* node;
            bool closing;
            bool pre;
        };
        std::vector<Step> stack{{root, false, false}};
        while (!stack.empty()) {
            const Step step = stack.back();
            stack.pop_back();
            const GumboNode* n = step.node;
            if (step.closing) {
                if (last || open_at_end.count(n) == 0)
                    newline();
                continue;
            }
            if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA ||
                n->type == GUMBO_NODE_WHITESPACE) {
                text(n->v.text.text, step.pre);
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
                    if (n->v.element.start_pos.offset >= prefix)
                        newline();
                    stack.push_back({n, true, pre});
                }
            }
            for (unsigned i = children.length; i-- > 0;)
                stack.push_back({static_cast<const GumboNode*>(children.data[i]), false, pre});
        }
    }

    std::string take() { return util::trim(m_result); }

private:
    std::string m_result;

    void newline()
    {
        while (!m_result.empty() && m_result.back() == ' ')
            m_result.pop_back();
        if (!m_result.empty() && m_result.back() != '\n')
            m_result += '\n';
    }

    void text(std::string_view t, bool pre)
    {
        if (pre) {
            m_result += t;
            return;
        }
        for (const char c : t) {
            if (!ascii_space(c))
                m_result += c;
            else if (!m_result.empty() && m_result.back() != ' ' && m_result.back() != '\n')
                m_result += ' ';
        }
        if (!m_result.empty() && m_result.back() != ' ' && m_result.back() != '\n')
            m_result += ' ';
    }
};

// The elements still open where a piece ends, outermost first: the chain of last children that
// only the end of the input closed.
std::vector<const GumboNode*> open_chain(const GumboOutput* out, std::size_t length)
{
    std::vector<const GumboNode*> chain;
    const GumboNode* n = out->root;
    while (n) {
        const GumboVector& children = n->v.element.children;
        const GumboNode* next = nullptr;
        if (children.length > 0) {
            const auto* c = static_cast<const GumboNode*>(children.data[children.length - 1]);
            if ((c->type == GUMBO_NODE_ELEMENT || c->type == GUMBO_NODE_TEMPLATE) &&
                c->v.element.original_end_tag.length == 0 && c->v.element.end_pos.offset >= length)
                next = c;
        }
        if (next)
            chain.push_back(next);
        n = next;
    }
    return chain;
}

// Start tags that reopen the chain in the next piece (without attributes: the text needs none).
std::string reopening(const std::vector<const GumboNode*>& chain)
{
    std::string out;
    for (const GumboNode* n : chain) {
        const GumboElement& e = n->v.element;
        if (e.tag == GUMBO_TAG_HTML || e.tag == GUMBO_TAG_HEAD || e.tag == GUMBO_TAG_BODY)
            continue; // the parser makes them again
        std::string name;
        if (e.tag != GUMBO_TAG_UNKNOWN) {
            name = gumbo_normalized_tagname(e.tag);
        } else {
            GumboStringPiece piece = e.original_tag;
            gumbo_tag_from_original_text(&piece);
            name.assign(piece.data, piece.length);
        }
        if (name.empty() || name.size() > 64)
            name = "span";
        out += "<" + name + ">";
    }
    return out;
}

using Parsed = std::unique_ptr<GumboOutput, void (*)(GumboOutput*)>;

Parsed parse(std::string_view text)
{
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    return {gumbo_parse_with_options(&options, text.data(), text.size()),
            [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); }};
}

} // namespace

// Text of the page as a reader sees it: the text nodes outside scripts, styles and templates,
// white space collapsed outside <pre>, a blank between neighbouring nodes, block elements on
// lines of their own. Character references come out decoded, as the parser gives them: the
// decoded text is what the reader and the AI need.
std::string to_text(std::string_view text)
{
    const Layout pieces = layout(text, MAX_DEPTH, PIECE_BYTES);
    if (pieces.too_deep)
        throw Error("HTML вкладено глибше за " + std::to_string(MAX_DEPTH) + " рівнів");

    TextWriter writer;
    std::string doctype; // a page in standards mode stays in it in every piece
    std::string reopen;
    for (std::size_t k = 0; k <= pieces.cuts.size(); ++k) {
        const std::size_t from = k == 0 ? 0 : pieces.cuts[k - 1];
        const std::size_t to = k < pieces.cuts.size() ? pieces.cuts[k] : text.size();
        const bool last = k == pieces.cuts.size();
        std::string input;
        std::string_view piece = text.substr(from, to - from);
        if (k > 0) {
            input = doctype + reopen;
            input += piece;
            piece = input;
        }
        const Parsed out = parse(piece);
        if (!out)
            return {};
        if (k == 0 && out->document->v.document.doc_type_quirks_mode == GUMBO_DOCTYPE_NO_QUIRKS &&
            out->document->v.document.has_doctype)
            doctype = "<!DOCTYPE html>";
        const std::size_t prefix = k == 0 ? 0 : doctype.size() + reopen.size();
        std::vector<const GumboNode*> chain;
        if (!last)
            chain = open_chain(out.get(), piece.size());
        writer.add(out->root, prefix, std::set<const GumboNode*>(chain.begin(), chain.end()), last);
        if (!last)
            reopen = reopening(chain);
    }
    return writer.take();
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
