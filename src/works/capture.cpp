#include "works/capture.h"

#include <algorithm>
#include <set>

#include <QRegularExpression>
#include <QStringList>

#include "core/config.h"

namespace capture {

namespace {

using RE = QRegularExpression;

const RE& phone_re()
{
    static const RE re(QStringLiteral(
        R"((?<![\d+])(?:\+?38[\s\-(]*)?\(?0\d{2}\)?[\s\-]*\d{3}[\s\-]*\d{2}[\s\-]*\d{2}(?!\d))"));
    return re;
}
const RE& email_re()
{
    static const RE re(QStringLiteral(R"([\w.+\-]+@[\w\-]+(?:\.[\w\-]+)*\.[A-Za-z]{2,})"),
                       RE::CaseInsensitiveOption | RE::UseUnicodePropertiesOption);
    return re;
}
const RE& site_re()
{
    static const RE re(
        QStringLiteral(
            R"(https?://[^\s"'<>)]+|(?<![@\w.\-])(?:www\.)?[a-z0-9\-]{3,}\.(?:com\.ua|ua|com|net|org|pro|biz)\b(?:/\S*)?)"),
        RE::CaseInsensitiveOption);
    return re;
}
const RE& edr_re()
{
    static const RE re(
        QStringLiteral(R"((?:ЄДРПОУ|ЕДРПОУ|код\s*(?:ЄДР|за\s*ЄДРПОУ)?|ІПН|РНОКПП)\D{0,5}(\d{8,10}))"),
        RE::CaseInsensitiveOption | RE::UseUnicodePropertiesOption);
    return re;
}
const RE& form_re()
{
    static const RE re(QStringLiteral(
        R"((?:^|(?<=[\s«"(]))(?:ТОВ|ТзОВ|ПП|ФОП|ПрАТ|ПАТ|АТ|ДП|КП|СПД|ТДВ|LLC|ООО|ЧП)\s*[«"]?[^\n,;]{2,80})"));
    return re;
}

// Host fragments of sites that are never a firm's own site.
const std::vector<QString> NOISE_SITES{
    QStringLiteral("olx."),        QStringLiteral("google."),  QStringLiteral("gstatic."),
    QStringLiteral("play.google"), QStringLiteral("prom.ua"),  QStringLiteral("work.ua"),
    QStringLiteral("robota.ua"),   QStringLiteral("budport"),  QStringLiteral("facebook."),
    QStringLiteral("instagram."),  QStringLiteral("youtube."), QStringLiteral("t.me"),
    QStringLiteral("schema.org"),  QStringLiteral("w3.org"),   QStringLiteral("apple.com"),
};

bool noise(const QString& url)
{
    return std::any_of(NOISE_SITES.begin(), NOISE_SITES.end(),
                       [&](const QString& f) { return url.contains(f, Qt::CaseInsensitive); });
}

// City and region names, longest first; each compared without its last letter, lower-cased.
const std::vector<QString>& cities()
{
    static const std::vector<QString> list = [] {
        std::vector<QString> names;
        auto add = [&](QString name) {
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
        };
        for (const auto& region : config::DEFAULT_REGIONS)
            add(util::qs(region).remove(QStringLiteral(" область")).remove(QStringLiteral("м. ")).trimmed());
        for (const char* city : {"Київ",          "Суми",
                                 "Луцьк",         "Львів",
                                 "Одеса",         "Рівне",
                                 "Ірпінь",        "Дніпро",
                                 "Харків",        "Херсон",
                                 "Бровари",       "Вінниця",
                                 "Житомир",       "Полтава",
                                 "Ужгород",       "Черкаси",
                                 "Миколаїв",      "Чернівці",
                                 "Чернігів",      "Бориспіль",
                                 "Запоріжжя",     "Тернопіль",
                                 "Біла Церква",   "Хмельницький",
                                 "Кропивницький", "Івано-Франківськ"})
            add(QString::fromUtf8(city));
        std::stable_sort(names.begin(), names.end(),
                         [](const QString& a, const QString& b) { return a.size() > b.size(); });
        return names;
    }();
    return list;
}

QString city_of(const QString& text)
{
    const QString low = text.toLower();
    for (const auto& name : cities())
        if (low.contains(name.toLower().chopped(1)))
            return name;
    return {};
}

QString name_from(const QString& text)
{
    static const QString TRIM = QStringLiteral(" .«»\"");
    const auto form = form_re().match(text);
    if (form.hasMatch()) {
        QString name = form.captured(0).simplified();
        qsizetype b = 0, e = name.size();
        while (b < e && TRIM.contains(name[b]))
            ++b;
        while (e > b && TRIM.contains(name[e - 1]))
            --e;
        return name.mid(b, e - b).left(90);
    }
    static const RE letters(QStringLiteral(R"([A-Za-zА-Яа-яЄєІіЇїҐґ]{3})"));
    static const RE bad_start(QStringLiteral(R"(^(?:\d|https?:))"), RE::CaseInsensitiveOption);
    for (const auto& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.size() < 3 || line.size() > 90 || phone_re().match(line).hasMatch() ||
            email_re().match(line).hasMatch() || !letters.match(line).hasMatch() ||
            bad_start.match(line).hasMatch())
            continue;
        return line;
    }
    return {};
}

QStringList sites(const QString& text, const QStringList& extra)
{
    QStringList found = extra;
    for (auto it = site_re().globalMatch(text); it.hasNext();)
        found << it.next().captured(0);
    QStringList out;
    for (QString site : found) {
        while (!site.isEmpty() && (site.endsWith(QLatin1Char('.')) || site.endsWith(QLatin1Char(',')) ||
                                   site.endsWith(QLatin1Char(';'))))
            site.chop(1);
        if (site.isEmpty() || site.contains(QLatin1Char('@')) || noise(site) || out.contains(site))
            continue;
        out << site;
    }
    return out;
}

bool holds_contact(const QString& line)
{
    return phone_re().match(line).hasMatch() || form_re().match(line).hasMatch() ||
           email_re().match(line).hasMatch();
}

// Blank-line separated parts; a part over 12 lines gives windows of lines around its contacts.
QStringList blocks(const QString& text)
{
    static const RE blank(QStringLiteral(R"(\n\s*\n)"));
    QStringList out;
    for (const auto& part : text.split(blank)) {
        if (part.trimmed().isEmpty())
            continue;
        const QStringList lines = part.split(QLatin1Char('\n'));
        if (lines.size() <= 12) {
            out << part;
            continue;
        }
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!holds_contact(lines[i]))
                continue;
            const qsizetype from = std::max<qsizetype>(0, i - 4);
            const qsizetype to = std::min<qsizetype>(lines.size() - 1, i + 3);
            out << lines.mid(from, to - from + 1).join(QLatin1Char('\n'));
        }
    }
    return out;
}

std::string text_of(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dedup_key(const Json& c)
{
    for (const char* k : {"phone", "code", "email"})
        if (!c[k].get<std::string>().empty())
            return std::string(k) + ":" + c[k].get<std::string>();
    static const RE nonword(QStringLiteral(R"(\W)"), RE::UseUnicodePropertiesOption);
    return "name:" + util::ss(util::qs(c["name"].get<std::string>()).toLower().remove(nonword));
}

} // namespace

std::string _host(const std::string& url)
{
    static const RE scheme(QStringLiteral(R"(^https?://(?:www\.)?([^/]*))"));
    const auto m = scheme.match(util::qs(url));
    return m.hasMatch() ? util::ss(m.captured(1)) : url;
}

std::string norm_phone(const std::string& text)
{
    std::string d = util::digits_of(text);
    if (d.rfind("380", 0) == 0)
        d = d.substr(2);
    else if (d.rfind("80", 0) == 0 && d.size() == 11)
        d = d.substr(1);
    return d.size() == 10 && d[0] == '0' ? "+38" + d : std::string();
}

std::optional<Json> parse_block(const std::string& text_in, const std::string& href)
{
    const QString text = util::qs(text_in).trimmed();
    const QString link = util::qs(href);
    QStringList phones;
    if (link.startsWith(QStringLiteral("tel:"))) {
        const std::string p = norm_phone(href.substr(4));
        if (!p.empty())
            phones << util::qs(p);
    }
    for (auto it = phone_re().globalMatch(text); it.hasNext();) {
        const std::string p = norm_phone(util::ss(it.next().captured(0)));
        if (!p.empty())
            phones << util::qs(p);
    }
    QStringList emails;
    for (auto it = email_re().globalMatch(text); it.hasNext();)
        emails << it.next().captured(0);
    if (link.startsWith(QStringLiteral("mailto:")))
        emails << link.mid(7).section(QLatin1Char('?'), 0, 0);
    const QString name = name_from(text);
    const auto edr = edr_re().match(text);
    const QString code = edr.hasMatch() ? edr.captured(1) : QString();
    const bool form = form_re().match(text).hasMatch();
    if (name.isEmpty() || (phones.isEmpty() && emails.isEmpty() && code.isEmpty() && !form))
        return std::nullopt;
    const bool is_url = link.startsWith(QStringLiteral("http"));
    const QStringList site_list = sites(text, is_url && !noise(link) ? QStringList{link} : QStringList{});
    return Json{{"name", util::ss(name)},
                {"phone", phones.isEmpty() ? "" : util::ss(phones.first())},
                {"email", emails.isEmpty() ? "" : util::ss(emails.first())},
                {"website", site_list.isEmpty() ? "" : util::ss(site_list.first())},
                {"code", util::ss(code)},
                {"city", util::ss(city_of(text))},
                {"url", is_url ? href : ""},
                {"snippet", util::ss(text.simplified().left(220))}};
}

Json parse_capture(const Json& payload)
{
    const Json& p = payload.is_object() ? payload : Json::object();
    const std::string page = p.contains("url") ? text_of(p["url"]) : "";
    const std::string host = _host(page);
    std::vector<Json> found;
    if (p.contains("cards") && p["cards"].is_array()) {
        std::size_t n = 0;
        for (const auto& card : p["cards"]) {
            if (!card.is_object())
                continue;
            if (n++ == CARDS_CAP)
                break;
            const std::string text = util::left(card.contains("text") ? text_of(card["text"]) : "", CARD_CAP);
            if (auto c = parse_block(text, card.contains("href") ? text_of(card["href"]) : ""))
                found.push_back(std::move(*c));
        }
    }
    std::string body = p.contains("selection") ? util::left(text_of(p["selection"]), SELECTION_CAP) : "";
    if (body.empty())
        body = p.contains("text") ? util::left(text_of(p["text"]), TEXT_CAP) : "";
    for (const auto& block : blocks(util::qs(body)))
        if (auto c = parse_block(util::ss(block)))
            found.push_back(std::move(*c));

    std::vector<std::string> order;
    std::map<std::string, Json> by_key;
    for (auto& c : found) {
        const std::string key = dedup_key(c);
        auto it = by_key.find(key);
        if (it == by_key.end()) {
            c["host"] = host;
            c["page"] = page;
            order.push_back(key);
            by_key.emplace(key, std::move(c));
            continue;
        }
        for (const char* k : {"phone", "email", "website", "code", "city", "url"})
            if (it->second[k].get<std::string>().empty())
                it->second[k] = c[k];
    }
    Json out = Json::array();
    for (const auto& key : order) {
        if (out.size() == CONTACTS_CAP)
            break;
        out.push_back(std::move(by_key[key]));
    }
    return out;
}

std::string cut_note(const Json& payload)
{
    if (!payload.is_object())
        return {};
    const auto over = [&](const char* key, std::size_t cap) {
        return payload.contains(key) && util::char_len(text_of(payload[key])) > cap;
    };
    std::vector<std::string> parts;
    const bool selection = payload.contains("selection") && !text_of(payload["selection"]).empty();
    if (selection && over("selection", SELECTION_CAP))
        parts.push_back("перші " + util::fmt_thousands(static_cast<double>(SELECTION_CAP), ' ') +
                        " символів виділення");
    if (!selection && over("text", TEXT_CAP))
        parts.push_back("перші " + util::fmt_thousands(static_cast<double>(TEXT_CAP), ' ') +
                        " символів тексту");
    if (payload.contains("cards") && payload["cards"].is_array()) {
        std::size_t cards = 0;
        bool long_card = false;
        for (const auto& card : payload["cards"])
            if (card.is_object()) {
                long_card = long_card || (cards < CARDS_CAP && card.contains("text") &&
                                          util::char_len(text_of(card["text"])) > CARD_CAP);
                ++cards;
            }
        if (cards > CARDS_CAP)
            parts.push_back("перші " + std::to_string(CARDS_CAP) + " карток");
        if (long_card)
            parts.push_back("перші " + util::fmt_thousands(static_cast<double>(CARD_CAP), ' ') +
                            " символів кожної картки");
    }
    if (parts.empty())
        return {};
    return "Сторінка завелика: розібрано лише " + util::join(parts, ", ") + ".";
}

Json to_candidates(const Json& parsed, const std::string& host)
{
    const std::string source = host.empty() ? "Браузер" : "Браузер: " + host;
    Json out = Json::array();
    for (const auto& c : parsed) {
        auto field = [&](const char* k) { return c.contains(k) ? text_of(c[k]) : std::string(); };
        std::string url = field("url");
        if (url.empty())
            url = field("website");
        if (url.empty())
            url = field("page");
        out.push_back(Json{{"name", field("name")},
                           {"code", field("code")},
                           {"region", field("city")},
                           {"contact",
                            {{"telephone", field("phone")},
                             {"email", field("email")},
                             {"url", field("website")},
                             {"name", ""}}},
                           {"source", source},
                           {"sources", Json::array({source})},
                           {"url", url},
                           {"note", util::left(field("snippet"), 160)},
                           {"score", 7 + (field("phone").empty() ? 0 : 2) + (field("code").empty() ? 0 : 2)},
                           {"kind", ""}});
    }
    return out;
}

std::string bookmarklet(int port, const std::string& token)
{
    // The token goes in as a JSON string literal, so no stored value can break out of its quotes.
    const std::string quoted = util::replace_all(Json(token).dump(), "<", "\\u003c");
    return "javascript:(function(){var T=" + quoted +
           ";var s=String(window.getSelection()||'');var h=location.host;var C=[];"
           "function t(e){return String(e.innerText||e.textContent||'').slice(0,1500)}"
           "var P=[['olx.','[data-cy=\"l-card\"]'],['work.ua','.card.job-link'],"
           "['google.','div[role=\"article\"]'],['prom.ua','[data-qaid=\"product_block\"]'],"
           "['budport','.company,.firm,.item']];"
           "P.forEach(function(p){if(h.indexOf(p[0])>=0)document.querySelectorAll(p[1]).forEach("
           "function(e){var a=e.querySelector('a[href]');C.push({text:t(e),href:a?a.href:''})})});"
           "document.querySelectorAll('a[href^=\"tel:\"],a[href^=\"mailto:\"]').forEach(function(a){var e=a;"
           "for(var i=0;i<6&&t(e).length<=60&&e.parentElement;i++)e=e.parentElement;"
           "C.push({text:t(e),href:a.href})});"
           "var d={token:T,url:location.href,title:document.title,selection:s.slice(0,100000),"
           "text:s?'':String(document.body.innerText||'').slice(0,200000),cards:C.slice(0,300)};"
           "var f=document.createElement('form');f.method='POST';f.action='http://127.0.0.1:" +
           std::to_string(port) +
           "/capture';f.target='_blank';f.acceptCharset='utf-8';var i=document.createElement('input');"
           "i.type='hidden';i.name='payload';i.value=JSON.stringify(d);f.appendChild(i);"
           "document.body.appendChild(f);f.submit();f.remove()})();";
}

} // namespace capture
