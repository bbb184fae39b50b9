#include "works/capture.h"

#include <algorithm>
#include <map>
#include <set>

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include "core/config.h"

namespace capture {

namespace {

using RE = QRegularExpression;

// A Ukrainian number: the country code (+38, 38) or the long-distance 8 before the 0 of the area
// code ("+380 67 …", "+380 (67) …", "8 044 …"), or the area code itself ("(067)", "(0352)",
// "(04562)", and the toll-free "0 800" written apart); then the other seven digits in any grouping
// ("123 45 67", "123 4510", "52-11-22", "5-11-22", "123.45.12", "300 500"). Ten digits in all from
// the 0, neither after a digit or "+" nor before a digit. Between digits stand at most four
// blanks, dashes, dots or brackets, taken whole (so a failed match never tries them again).
const RE& phone_re()
{
    static const RE re(QStringLiteral(
        R"((?<![\d+])(?:(?:\+?38|8)[\h\-.()]{0,4}+0[\h\-.()]{0,4}+\d\d|\(?0(?:\d\d|[\h\-]{1,2}+80)))"
        R"((?:[\h\-.()]{0,4}+\d){7}(?!\d))"));
    return re;
}

const RE& email_re()
{
    static const RE re(QStringLiteral(R"([\w.+\-]+@[\w\-]+(?:\.[\w\-]+)*\.[A-Za-z]{2,})"),
                       RE::CaseInsensitiveOption | RE::UseUnicodePropertiesOption);
    return re;
}
// A web address: with its scheme, to the first blank, quote, angle or closing bracket; or a host
// of three or more letters, digits or dashes, with any further labels ("budmaster.kiev.ua",
// "firm.org.ua"), ending in one of the endings below and not running on into another label.
const RE& site_re()
{
    static const RE re(
        QStringLiteral(R"(https?://[^\s"'<>)]+|(?<![@\w.\-])(?:www\.)?[a-z0-9\-]{3,}(?:\.[a-z0-9\-]+)*)"
                       R"(\.(?:ua|com|net|org|pro|biz)(?![\w\-]|\.[a-z0-9])(?:/\S*)?)"),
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
// A legal form as a word of its own (not the start of "ТОВАРИ" or "АТБ"), then the firm's name;
// the second group holds the quote that opens a quoted name.
const RE& form_re()
{
    static const RE re(
        QStringLiteral(R"((?:^|(?<=[\s«"(]))(?:ТОВ|ТзОВ|ПП|ФОП|ПрАТ|ПАТ|АТ|ДП|КП|СПД|ТДВ|LLC|ООО|ЧП))"
                       R"((?!\p{L})\h*([«"]?)[^\n,;]{2,80})"));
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

// The cities with the forms they take in a sentence ("у Львові", "з Києва", "до Білої Церкви").
// A name is compared as a whole word and with its capital letter (or all in capitals), so "сума"
// or "рівне" in a description names no city.
struct CityForms
{
    const char* name;
    std::vector<const char*> forms;
};
const std::vector<CityForms>& city_forms()
{
    static const std::vector<CityForms> list{
        {"Київ", {"Київ", "Києва", "Києву", "Києві", "Києвом"}},
        {"Суми", {"Суми", "Сумах", "Сумам", "Сумами"}},
        {"Луцьк", {"Луцьк", "Луцька", "Луцьку", "Луцьком"}},
        {"Львів", {"Львів", "Львова", "Львову", "Львові", "Львовом"}},
        {"Одеса", {"Одеса", "Одеси", "Одесі", "Одесу", "Одесою"}},
        {"Рівне", {"Рівне", "Рівного", "Рівному", "Рівним"}},
        {"Ірпінь", {"Ірпінь", "Ірпеня", "Ірпеню", "Ірпені", "Ірпенем"}},
        {"Дніпро", {"Дніпро", "Дніпра", "Дніпру", "Дніпрі", "Дніпром"}},
        {"Харків", {"Харків", "Харкова", "Харкову", "Харкові", "Харковом"}},
        {"Херсон", {"Херсон", "Херсона", "Херсону", "Херсоні", "Херсоном"}},
        {"Бровари", {"Бровари", "Броварів", "Броварах", "Броварам", "Броварами"}},
        {"Вінниця", {"Вінниця", "Вінниці", "Вінницю", "Вінницею"}},
        {"Житомир", {"Житомир", "Житомира", "Житомиру", "Житомирі", "Житомиром"}},
        {"Полтава", {"Полтава", "Полтави", "Полтаві", "Полтаву", "Полтавою"}},
        {"Ужгород", {"Ужгород", "Ужгорода", "Ужгороду", "Ужгороді", "Ужгородом"}},
        {"Черкаси", {"Черкаси", "Черкас", "Черкасах", "Черкасам", "Черкасами"}},
        {"Миколаїв", {"Миколаїв", "Миколаєва", "Миколаєву", "Миколаєві", "Миколаєвом"}},
        {"Чернівці", {"Чернівці", "Чернівців", "Чернівцях", "Чернівцям", "Чернівцями"}},
        {"Чернігів", {"Чернігів", "Чернігова", "Чернігову", "Чернігові", "Черніговом"}},
        {"Бориспіль", {"Бориспіль", "Борисполя", "Борисполю", "Борисполі", "Борисполем"}},
        {"Запоріжжя", {"Запоріжжя", "Запоріжжю", "Запоріжжі", "Запоріжжям"}},
        {"Тернопіль", {"Тернопіль", "Тернополя", "Тернополю", "Тернополі", "Тернополем"}},
        {"Біла Церква", {"Біла Церква", "Білої Церкви", "Білій Церкві", "Білу Церкву", "Білою Церквою"}},
        {"Хмельницький", {"Хмельницький", "Хмельницького", "Хмельницькому", "Хмельницьким"}},
        {"Кропивницький", {"Кропивницький", "Кропивницького", "Кропивницькому", "Кропивницьким"}},
        {"Івано-Франківськ",
         {"Івано-Франківськ", "Івано-Франківська", "Івано-Франківську", "Івано-Франківськом"}},
    };
    return list;
}

// City and region names, longest first, and the forms that name each: the forms of a city, as
// written and in capitals; a region's adjective counts only with the word "область" (or "обл.")
// after it, since the same adjective names streets ("вул. Сумська" in Kharkiv).
struct Cities
{
    std::vector<QString> names;
    QHash<QString, int> city_forms;   // a form of one or two words → its name's place in `names`
    QHash<QString, int> region_forms; // the same for the region adjectives
};
const Cities& cities()
{
    static const Cities made = [] {
        struct Entry
        {
            QString name;
            std::vector<QString> forms;
            bool region;
        };
        std::vector<Entry> list;
        auto add = [&](Entry e) {
            if (std::none_of(list.begin(), list.end(), [&](const Entry& n) { return n.name == e.name; }))
                list.push_back(std::move(e));
        };
        auto forms_of = [](const QString& name) {
            for (const CityForms& c : city_forms())
                if (name == QString::fromUtf8(c.name)) {
                    std::vector<QString> forms;
                    for (const char* f : c.forms)
                        forms.push_back(QString::fromUtf8(f));
                    return forms;
                }
            return std::vector<QString>{name};
        };
        for (const auto& region : config::DEFAULT_REGIONS) {
            const QString name =
                util::qs(region).remove(QStringLiteral(" область")).remove(QStringLiteral("м. ")).trimmed();
            if (!name.endsWith(QStringLiteral("ька"))) {
                add({name, forms_of(name), false});
                continue;
            }
            // "Сумська область", "Сумської обл.", "у Сумській області", "Сумську область".
            const QString stem = name.chopped(1);
            std::vector<QString> forms;
            for (const char* ending : {"а", "ої", "ій", "у", "ою"})
                forms.push_back(stem + QString::fromUtf8(ending));
            add({name, forms, true});
        }
        for (const CityForms& c : city_forms())
            add({QString::fromUtf8(c.name), forms_of(QString::fromUtf8(c.name)), false});
        std::stable_sort(list.begin(), list.end(),
                         [](const Entry& a, const Entry& b) { return a.name.size() > b.name.size(); });
        Cities out;
        for (const Entry& e : list) {
            const int at = static_cast<int>(out.names.size());
            out.names.push_back(e.name);
            for (const QString& f : e.forms)
                for (const QString& v : {f, f.toUpper()})
                    (e.region ? out.region_forms : out.city_forms).insert(v, at);
        }
        return out;
    }();
    return made;
}

// Where the blanks within a line (tabs and spaces of any width) that start at `at` end.
qsizetype after_blanks(const QString& text, qsizetype at)
{
    while (at < text.size() &&
           (text[at] == QLatin1Char('\t') || text[at].category() == QChar::Separator_Space))
        ++at;
    return at;
}

// The first name of the list (longest first) that the text names with a whole word (or two, for
// "Біла Церква") starting with a capital letter. The words after each one are read by hand from
// where it ends, so the cost stays linear in the text however many capitalised words it holds.
QString city_of(const QString& text)
{
    static const RE word(QStringLiteral(R"((?<![\p{L}\p{N}])\p{Lu}[\p{L}\-]*)"));
    const Cities& c = cities();
    int best = -1;
    auto take = [&](int at) {
        if (best < 0 || at < best)
            best = at;
    };
    // The capitalised word of letters after the blanks that follow `end`, or an empty view.
    auto next_word = [&](qsizetype end) {
        const qsizetype from = after_blanks(text, end);
        if (from == end || from == text.size() || !text[from].isUpper())
            return QStringView();
        qsizetype to = from + 1;
        while (to < text.size() && text[to].isLetter())
            ++to;
        return QStringView(text).mid(from, to - from);
    };
    auto region_word = [&](qsizetype end) {
        const qsizetype from = after_blanks(text, end);
        return from > end && QStringView(text).mid(from, 3).compare(u"обл", Qt::CaseInsensitive) == 0;
    };
    for (auto it = word.globalMatch(text); it.hasNext() && best != 0;) {
        const auto m = it.next();
        const QString w = m.captured(0);
        if (const QStringView two = next_word(m.capturedEnd()); !two.isEmpty())
            if (const auto f = c.city_forms.find(w + QLatin1Char(' ') + two.toString());
                f != c.city_forms.end())
                take(f.value());
        if (const auto f = c.city_forms.find(w); f != c.city_forms.end())
            take(f.value());
        else if (const auto r = c.region_forms.find(w);
                 r != c.region_forms.end() && region_word(m.capturedEnd()))
            take(r.value());
        else if (const qsizetype dash = w.indexOf(QLatin1Char('-')); dash > 0)
            if (const auto part = c.city_forms.find(w.left(dash)); part != c.city_forms.end())
                take(part.value());
    }
    return best >= 0 ? c.names[static_cast<std::size_t>(best)] : QString();
}

// Texts of page controls that stand beside a firm's contacts but never name it: "Показати
// телефон", "Написати", "Надіслати повідомлення".
bool control_text(const QString& line)
{
    static const std::set<QString> WORDS = [] {
        std::set<QString> words;
        for (const char* w :
             {"показати",  "показать",     "телефон",   "телефони",       "номер",      "написати",
              "написать",  "повідомлення", "сообщение", "зателефонувати", "подзвонити", "позвонить",
              "надіслати", "відправити",   "email",     "e-mail",         "пошта",      "пошту",
              "лист",      "чат",          "контакти",  "контакты",       "детальніше", "подробнее",
              "сайт",      "перейти",      "на",        "відгуки",        "замовити",   "дзвінок",
              "viber",     "telegram",     "whatsapp"})
            words.insert(QString::fromUtf8(w));
        return words;
    }();
    static const RE non_word(QStringLiteral(R"([^\p{L}\-]+)"));
    const QStringList words = line.toLower().split(non_word, Qt::SkipEmptyParts);
    return !words.isEmpty() && words.size() <= 4 &&
           std::all_of(words.begin(), words.end(), [](const QString& w) { return WORDS.count(w) > 0; });
}

// Whether the whole line is one web address.
bool only_site(const QString& line)
{
    const auto m = site_re().match(line);
    return m.hasMatch() && m.capturedStart() == 0 && m.capturedLength() == line.size();
}

// A line that may be a firm's name when no legal form names it: 3 to 90 characters, no phone or
// e-mail, three letters in a row, not starting with a digit or a scheme, not a bare web address
// and not a page control.
bool name_like(const QString& line)
{
    static const RE letters(QStringLiteral(R"([A-Za-zА-Яа-яЄєІіЇїҐґ]{3})"));
    static const RE bad_start(QStringLiteral(R"(^(?:\d|https?:))"), RE::CaseInsensitiveOption);
    return line.size() >= 3 && line.size() <= 90 && !phone_re().match(line).hasMatch() &&
           !email_re().match(line).hasMatch() && letters.match(line).hasMatch() &&
           !bad_start.match(line).hasMatch() && !only_site(line) && !control_text(line);
}

// The firm's name a legal form starts: the form with its continuation, which ends at the closing
// quote of a quoted name and before a phone, e-mail, site or company code on the same line.
QString form_name(const QRegularExpressionMatch& form)
{
    QString name = form.captured(0);
    qsizetype end = name.size();
    for (const RE* re : {&phone_re(), &email_re(), &site_re(), &edr_re()})
        if (const auto m = re->match(name, 2); m.hasMatch())
            end = std::min(end, m.capturedStart());
    const bool cut = end < name.size();
    name.truncate(end);
    const qsizetype open_at = form.capturedStart(1) - form.capturedStart(0);
    if (form.capturedLength(1) == 1 && open_at < name.size()) {
        const QChar open = name[open_at];
        const QChar close = open == QChar(0x00AB) ? QChar(0x00BB) : open;
        int depth = 1;
        for (qsizetype i = open_at + 1; i < name.size(); ++i) {
            if (name[i] == close)
                --depth;
            else if (name[i] == open)
                ++depth;
            if (depth == 0) {
                name.truncate(i + 1);
                break;
            }
        }
    }
    // A label left before a cut-off phone or site: "ТОВ Будмайстер тел." loses "тел.".
    if (!cut)
        return name;
    static const RE label(
        QStringLiteral(
            R"([\h\-–—|:•·/]*(?:\h(?:тел|телефон|моб|факс|e-?mail|сайт|т|ф)\.?:?)?[\h\-–—|:•·/]*$)"),
        RE::CaseInsensitiveOption | RE::UseUnicodePropertiesOption);
    name.remove(label);
    return name;
}

QString name_from(const QString& text)
{
    static const QString TRIM = QStringLiteral(" .«»\"");
    const auto form = form_re().match(text);
    if (form.hasMatch()) {
        QString name = form_name(form).simplified();
        qsizetype b = 0, e = name.size();
        while (b < e && TRIM.contains(name[b]))
            ++b;
        while (e > b && TRIM.contains(name[e - 1]))
            --e;
        name = name.mid(b, e - b);
        // The ends lose stray quotes only: a quote the name opens keeps its closing one.
        for (qsizetype open = name.count(QChar(0x00AB)) - name.count(QChar(0x00BB)); open > 0; --open)
            name += QChar(0x00BB);
        if (name.count(QLatin1Char('"')) % 2 == 1)
            name += QLatin1Char('"');
        return name.left(90);
    }
    for (const auto& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (name_like(line))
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

// What one line of a page holds, for cutting a long part into firms.
struct LineKind
{
    bool form = false;   // a legal form
    bool reach = false;  // a phone or an e-mail
    bool detail = false; // a phone, e-mail, web address or company code: the tail of a card
    bool name = false;   // a line that may name a firm
    // A phone, a legal form or an e-mail: a window is taken around the line.
    bool contact() const { return form || reach; }
};

std::vector<LineKind> kinds_of(const QStringList& lines)
{
    std::vector<LineKind> kinds(static_cast<std::size_t>(lines.size()));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        LineKind& k = kinds[static_cast<std::size_t>(i)];
        k.form = form_re().match(line).hasMatch();
        k.reach = phone_re().match(line).hasMatch() || email_re().match(line).hasMatch();
        k.detail = k.reach || site_re().match(line).hasMatch() || edr_re().match(line).hasMatch();
        k.name = !k.detail && name_like(line) && !line.endsWith(QLatin1Char(':'));
    }
    return kinds;
}

QString join_lines(const QStringList& lines, qsizetype from, qsizetype to)
{
    return lines.mid(from, to - from + 1).join(QLatin1Char('\n'));
}

// Lines that may name a firm but whose text comes back three times or more in a part: a
// listing's buttons and labels ("Залишити заявку"), never a firm's name.
std::vector<bool> furniture_of(const QStringList& lines, const std::vector<LineKind>& kinds)
{
    QHash<QString, int> count;
    std::vector<QString> keys(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i].name)
            ++count[keys[i] = lines[static_cast<qsizetype>(i)].simplified().toLower()];
    std::vector<bool> out(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i)
        out[i] = kinds[i].name && count.value(keys[i]) >= 3;
    return out;
}

// The distance from a card's first line to its first line with a phone or an e-mail that most
// cards of a listing share (cards after the first, at least two of them, two in three alike), or
// -1 when the cards have no shape in common.
qsizetype card_shape(const std::vector<qsizetype>& starts, const std::vector<LineKind>& kinds)
{
    std::map<qsizetype, int> heads;
    int cards = 0;
    for (std::size_t s = 1; s < starts.size(); ++s) {
        const qsizetype to = s + 1 < starts.size() ? starts[s + 1] : static_cast<qsizetype>(kinds.size());
        for (qsizetype i = starts[s]; i < to; ++i)
            if (kinds[static_cast<std::size_t>(i)].reach) {
                ++heads[i - starts[s]];
                ++cards;
                break;
            }
    }
    const auto common = std::max_element(heads.begin(), heads.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    return cards >= 2 && common != heads.end() && common->second * 3 >= cards * 2 ? common->first : -1;
}

// Blank-line separated parts. A listing's visible text runs its firms' cards together, so a part
// is cut where another firm begins: at a line with a legal form, and (in a part over 12 lines) at
// the first line that may name a firm after the contact lines that end the card above, whatever
// buttons and labels stand between. The listing's repeating card shape places the first card:
// lines above it that the shape leaves out (a page heading) belong to no firm. Each firm of at
// most 8 lines is one block; a longer one gives windows of 4 lines before and 3 after each line
// with a phone, a legal form or an e-mail, within the firm and with its first line kept, so every
// phone stays with the firm it stands under. A part of at most 12 lines is one block unless legal
// forms cut it into firms that each show a phone or an e-mail.
QStringList blocks(const QString& text)
{
    static const RE blank(QStringLiteral(R"(\n\s*\n)"));
    QStringList out;
    for (const auto& part : text.split(blank)) {
        if (part.trimmed().isEmpty())
            continue;
        const QStringList lines = part.split(QLatin1Char('\n'));
        const std::vector<LineKind> kinds = kinds_of(lines);
        const auto n = static_cast<qsizetype>(lines.size());
        auto kind = [&](qsizetype i) -> const LineKind& { return kinds[static_cast<std::size_t>(i)]; };
        const std::vector<bool> furniture =
            n > 12 ? furniture_of(lines, kinds) : std::vector<bool>(kinds.size());
        auto names = [&](qsizetype i) { return kind(i).name && !furniture[static_cast<std::size_t>(i)]; };
        std::vector<qsizetype> starts{0};
        // Whether the firm begun last has shown a contact line below its first line: a firm's own
        // first line with its phone on it ("ПП «Дах» тел. …") is still described by the next.
        bool reached = false;
        for (qsizetype i = 1; i < n; ++i) {
            if (kind(i).form || (n > 12 && reached && names(i))) {
                starts.push_back(i);
                reached = false;
            } else
                reached = reached || kind(i).detail;
        }
        bool placed = false; // the first card's first line is where the listing's shape puts it
        if (n > 12 && starts.size() > 1 && !kind(0).form)
            if (const qsizetype head = card_shape(starts, kinds); head >= 0)
                for (qsizetype i = 0; i < starts[1]; ++i)
                    if (kind(i).reach) {
                        if (i - head >= 0 && names(i - head)) {
                            starts[0] = i - head;
                            placed = true;
                        }
                        break;
                    }
        if (n <= 12) {
            auto shows = [&](std::size_t s) { // a phone or an e-mail among the firm's lines
                const qsizetype to = s + 1 < starts.size() ? starts[s + 1] : n;
                for (qsizetype i = starts[s]; i < to; ++i)
                    if (kind(i).reach)
                        return true;
                return false;
            };
            // Title lines before the first form belong to its firm.
            if (starts.size() > 1 && !kind(0).form && !shows(0))
                starts.erase(starts.begin() + 1);
            bool each = starts.size() > 1;
            for (std::size_t s = 0; each && s < starts.size(); ++s)
                each = shows(s);
            if (!each) {
                out << part;
                continue;
            }
        }
        for (std::size_t s = 0; s < starts.size(); ++s) {
            const qsizetype first = starts[s];
            const qsizetype last = s + 1 < starts.size() ? starts[s + 1] - 1 : n - 1;
            int contacts = 0;
            for (qsizetype i = first; i <= last; ++i)
                contacts += kind(i).contact() ? 1 : 0;
            if (contacts == 0)
                continue;
            if (last - first + 1 <= 8) {
                out << join_lines(lines, first, last);
                continue;
            }
            // A firm that a line opens keeps that line in each of its windows, so the opening line
            // needs no window of its own unless it holds a phone or an e-mail or is all there is.
            const bool opened = s > 0 || kind(first).form || placed;
            const bool own_window = !opened || kind(first).reach || contacts == 1;
            for (qsizetype i = first; i <= last; ++i) {
                if (!kind(i).contact() || (i == first && !own_window))
                    continue;
                const qsizetype from = std::max(first, i - 4);
                const qsizetype to = std::min(last, i + 3);
                out << (opened && from > first ? lines[first] + QLatin1Char('\n') : QString()) +
                           join_lines(lines, from, to);
            }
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

Json parse_capture(const Json& payload, std::size_t text_cap)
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
        body = p.contains("text") ? util::left(text_of(p["text"]), text_cap) : "";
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

std::string cut_note(const Json& payload, std::size_t text_cap)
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
    if (!selection && over("text", text_cap))
        parts.push_back("перші " + util::fmt_thousands(static_cast<double>(text_cap), ' ') +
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
