/*
 * Keeps a partner's staffing statement and critical status as one JSON record, and turns that
 * record into a penalty with its explanation. Both setters check their input first, then read the
 * stored record, change their part of it and write the whole back, so the rest survives. The
 * assessment only reads: it derives a risk, prices it, then scales the points by the statement's
 * age and the critical status. The search works apart from the record: an AI call proposes
 * documents, and those taken up are fetched and searched for the company's code. One host test
 * serves the links a user enters, the addresses fetched and their redirects.
 */
#include "partners/staffing.h"

#include <algorithm>
#include <cmath>

#include <QDate>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include "ai/docs.h"
#include "core/charset.h"
#include "core/config.h"
#include "core/html.h"
#include "core/net.h"
#include "core/storage.h"

namespace staffing {

const std::vector<std::pair<std::string, std::string>> CRITICAL_STATUSES = {
    {"unknown", "немає відкритих даних"},
    {"official", "так — підтверджено офіційним документом"},
    {"self", "так — зі слів виконавця"},
    {"no", "ні / статус скасовано"},
};
// The empty key is a real entry: it lets set_staffing accept its default risk and gives
// staffing_assessment a label when no risk can be derived.
const std::vector<std::pair<std::string, std::string>> RISK_LABELS = {
    {"", "не вказано"},
    {"low", "низький"},
    {"medium", "середній"},
    {"high", "високий"},
};
// The keys have to match those of RISK_LABELS, because penalty_of charges 0 for a key it does not
// find and reports nothing.
const std::vector<std::pair<std::string, double>> RISK_PENALTY = {
    {"", 0},
    {"low", 0},
    {"medium", 7},
    {"high", 15},
};

namespace {

// Only url is read back by find_official; title and kind travel to its result as the AI gave them.
Json find_schema()
{
    Json doc = Json::object();
    doc["url"] = {{"type", "string"}};
    doc["title"] = {{"type", "string"}};
    doc["kind"] = {{"type", "string"}, {"enum", Json::array({"granted", "refused", "cancelled", "unclear"})}};
    Json documents = Json::object();
    documents["type"] = "array";
    documents["items"] = ai::strict_object(doc);
    Json top = Json::object();
    top["documents"] = documents;
    return ai::strict_object(top);
}

} // namespace

const Json FIND_SCHEMA = find_schema();

// {domain} is a placeholder that find_official fills in before the call. The limits asked for here
// are not relied on: verify_document tests the address and text of each document it is given.
const std::string FIND_SYSTEM =
    "You search for official Ukrainian government documents only: pages and files on the official "
    "sites of state bodies (domain {domain}: regional military administrations, ministries, the "
    "Cabinet of Ministers). Find decisions about the status of 'критично важливе підприємство' "
    "(granted, confirmed, refused or cancelled) that list the company with the given EDRPOU code. "
    "Do not return news, aggregators, registries of private companies or any other site outside "
    "{domain}. Never return or repeat any personal data of people. For each document give its exact "
    "url, its title and its kind. When nothing official is found, return an empty list.";

std::string OFFICIAL_DOMAIN()
{
    return config::official_domain();
}

namespace {

const std::string SELF_RISK_TEXT = "кадровий ризик ";
const std::string NO_DATA_TEXT = "кадровий ризик: немає даних (без штрафу)";
const std::string EXPIRED_LABEL = "статус був, строк дії минув";
const std::string NOT_OFFICIAL = "не сайт органу влади";

// The result points into the table, so the table must outlive it; the callers pass namespace
// constants. nullptr means an unknown key, which the setters turn into an error.
const std::string* lookup(const std::vector<std::pair<std::string, std::string>>& table,
                          const std::string& key)
{
    // The binding has to be a reference: with a copy, the returned pointer would refer to a label
    // that is gone after the loop step.
    for (const auto& [k, label] : table)
        if (k == key)
            return &label;
    return nullptr;
}

double penalty_of(const std::string& risk)
{
    for (const auto& [k, points] : RISK_PENALTY)
        if (k == risk)
            return points;
    return 0;
}

// Written year first with ten characters, the form date_of reads back, so stored dates and today
// can be compared as QDate.
std::string today()
{
    return util::local_time_text("yyyy-MM-dd");
}

// Only the first ten characters count, so "2025-03-01 12:30" reads as 1 March 2025. Text that is
// no date gives an invalid QDate, which callers must test for.
QDate date_of(const std::string& text)
{
    return QDate::fromString(util::qs(util::left(util::trim(text), 10)), Qt::ISODate);
}

// Gives an object even when the key is absent or holds something else, so callers can read fields
// without checking. The result may refer into the record, which must therefore outlive it.
const Json& part(const Json& record, const char* key)
{
    static const Json empty = Json::object();
    const Json& v = util::field(record, key);
    return v.is_object() ? v : empty;
}

// Trims before cutting, so leading blanks do not use up the limit. Longer text is shortened
// without an error.
std::string clip_text(const std::string& s)
{
    return util::left(util::trim(s), NOTE_MAX_CHARS);
}

// A count as stored: null when empty or absent, else a whole number ≥ 0.
Json count_of(const Json& v)
{
    if (v.is_null() || (v.is_string() && util::trim(v.get<std::string>()).empty()))
        return nullptr;
    // Stays empty for text that is no number and for booleans, arrays and objects, which the next
    // check then refuses.
    std::optional<double> n;
    if (v.is_number())
        n = util::to_number(v);
    else if (v.is_string())
        n = util::parse_number(util::trim(v.get<std::string>()));
    // 2.5 fails the floor test, as does NaN, which equals nothing; infinity fails the size test.
    // The 1e15 bound also keeps the cast below exact, as a double holds whole numbers of that size
    // without loss.
    if (!n || *n != std::floor(*n) || std::fabs(*n) > 1e15)
        throw util::ValueError("Кількість має бути цілим числом");
    if (*n < 0)
        throw util::ValueError("Кількість не може бути від'ємною");
    return static_cast<long long>(*n);
}

// Replaces the whole row, so a caller must pass the complete record: a key left out is lost.
Json write_record(std::int64_t pid, const Json& record)
{
    storage::execute("INSERT OR REPLACE INTO partner_staffing (partner_id, data, ts) VALUES (?, ?, ?)",
                     {pid, storage::dumps(record), util::now_ts()});
    return record;
}

// The address in the encoded form that is fetched, when it is on an official site: http or https
// and a host (as parsed, in its ASCII form, without the trailing dot of a fully qualified name,
// any case) that is the official domain or lies under it after a dot. Fetching the form that was
// tested leaves no room for another parser to read another host out of the same text.
std::optional<std::string> official_address(const std::string& url)
{
    const QUrl u(util::qs(util::trim(url)), QUrl::StrictMode);
    if (!u.isValid() || (u.scheme() != QLatin1String("http") && u.scheme() != QLatin1String("https")))
        return std::nullopt;
    // Host and domain are both brought to ASCII form and lower case, so a name written in national
    // letters compares equal to its encoded form.
    QString host = u.host(QUrl::EncodeUnicode).toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    QString domain = QString::fromLatin1(QUrl::toAce(util::qs(OFFICIAL_DOMAIN()))).toLower();
    if (domain.endsWith(QLatin1Char('.')))
        domain.chop(1);
    // An empty domain would make the suffix test below meaningless, so without one every address
    // is refused.
    if (host.isEmpty() || domain.isEmpty() || host.startsWith(QLatin1Char('.')))
        return std::nullopt;
    // The dot in the suffix matters: for a domain abc, the host x.abc passes and xabc does not.
    if (host != domain && !host.endsWith(QLatin1Char('.') + domain))
        return std::nullopt;
    return util::ss(QString::fromLatin1(u.toEncoded()));
}

constexpr const char* OFF_SITE = "переспрямовано за межі сайтів органів влади";

// The text of an official page or PDF; throws util::Error with the reason.
std::string page_text(const std::string& url)
{
    std::string body;
    bool oversize = false;
    net::Request req = net::get_request(url, {}, 25);
    req.max_redirects = MAX_REDIRECTS;
    // Every hop stays on the official sites: a redirect elsewhere is refused before it is followed.
    req.redirect_allowed = [](const std::string& next) { return official_address(next).has_value(); };
    // The size is tested before the piece is added, so body never exceeds the limit. The flag
    // keeps the reason for stopping, which is reported after the status and address checks.
    req.on_data = [&](const std::string& piece) {
        if (body.size() + piece.size() > MAX_DOCUMENT_BYTES) {
            oversize = true;
            return false;
        }
        body += piece;
        return true;
    };
    // Calling the lambda at once lets resp be const while transport errors become util::Error,
    // whose text verify_document shows as the reason.
    const net::Response resp = [&] {
        try {
            return net::http().send(req);
        } catch (const net::TransportError& e) {
            if (e.kind() == net::TransportError::Kind::Status)
                throw util::Error("HTTP " + std::to_string(e.last_status()));
            if (e.redirect_refused())
                throw util::Error(OFF_SITE);
            throw util::Error(e.inline_text());
        }
    }();
    if (resp.status != 200)
        throw util::Error("HTTP " + std::to_string(resp.status));
    // The address the page came from is tested again, as the final word on where it lies.
    if (!resp.url.empty() && !official_address(resp.url))
        throw util::Error(OFF_SITE);
    // Tested before the body is parsed, so a document cut at the limit is never searched as if it
    // were complete.
    if (oversize)
        throw util::Error("документ більший за " + std::to_string(MAX_DOCUMENT_BYTES / 1048576) + " МБ");
    const std::string type = util::lower(resp.header("Content-Type"));
    // Either sign is enough, so a PDF sent under a general content type is still recognised by its
    // first bytes.
    if (type.find("pdf") != std::string::npos || body.rfind("%PDF", 0) == 0)
        return docs::extract_text(body, "pdf").text;
    std::string declared = html::header_charset(type);
    // ISO-8859-1 has no Cyrillic letters, so it cannot be right for Ukrainian text; the page's own
    // meta tag is asked instead.
    if (declared.empty() || util::lower(declared) == "iso-8859-1")
        declared = html::meta_charset(body);
    return html::to_text(charset::to_utf8(body, declared));
}

} // namespace

Json get_staffing(std::int64_t pid)
{
    if (!pid)
        return Json::object();
    const auto rows = storage::query("SELECT data FROM partner_staffing WHERE partner_id=?", {pid});
    if (rows.empty() || !rows[0]["data"].is_string())
        return Json::object();
    // JSON that parses but is not an object, such as a list, also counts as no record, so the
    // setters can assign keys to the result directly.
    const std::optional<Json> data = storage::loads(rows[0]["data"].get<std::string>());
    return data && data->is_object() ? *data : Json::object();
}

std::vector<std::string> personal_data_issues(const std::string& text)
{
    // The guards on both sides demand a run of exactly ten digits: an 8-digit company code or a
    // 12-digit number does not match.
    static const QRegularExpression tax_number(QStringLiteral("(?<![0-9])[0-9]{10}(?![0-9])"));
    // Unicode properties make \w cover Cyrillic letters. Without them the closing guard would see
    // no letter after "вос" in "восени" and refuse a harmless word.
    static const QRegularExpression words(
        QStringLiteral("(?<!\\w)(?:РНОКПП|ІПН фіз|військов\\w* квиток|ВОС|дата народження|паспорт)(?!\\w)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    // Looks for two capitalised words, the second with a patronymic ending. Case counts here, so
    // names in all small or all capital letters do not match.
    static const QRegularExpression full_name(
        QStringLiteral("(?<![\\w'’ʼ])[А-ЯІЇЄҐ][а-яіїєґ'’ʼ]+ "
                       "[А-ЯІЇЄҐ][а-яіїєґ'’ʼ]*(?:ович|івна|ївна|евич|йович|овна)(?![\\w'’ʼ])"),
        QRegularExpression::UseUnicodePropertiesOption);
    const QString q = util::qs(text);
    std::vector<std::string> out;
    if (tax_number.match(q).hasMatch())
        out.push_back("схоже на РНОКПП (10 цифр)");
    if (words.match(q).hasMatch())
        out.push_back("персональні дані");
    if (full_name.match(q).hasMatch())
        out.push_back("ПІБ");
    return out;
}

Json set_staffing(std::int64_t pid, const Json& available, const Json& no_restrictions,
                  const std::string& risk, const std::string& note, std::optional<bool> critical_claim,
                  const std::string& tender_id)
{
    const Json avail = count_of(available);
    const Json unrestricted = count_of(no_restrictions);
    if (!avail.is_null() && !unrestricted.is_null() && unrestricted.get<long long>() > avail.get<long long>())
        throw util::ValueError("«Без обмежень» не може бути більше, ніж «можуть залучити»");
    if (!lookup(RISK_LABELS, risk))
        throw util::ValueError("Невідомий рівень ризику: " + risk);
    // The whole note is examined before clip_text shortens it, so a match past the limit refuses
    // the statement too.
    if (const auto issues = personal_data_issues(note); !issues.empty())
        throw util::ValueError("Примітка схожа на персональні дані (" + util::join(issues, ", ") +
                               ") — вкажіть лише загальні цифри");

    Json record = get_staffing(pid);
    const std::string date = today();
    // The statement is replaced as a whole: a count not given this time becomes null instead of
    // keeping its earlier value.
    record["self"] = {{"available", avail},    {"no_restrictions", unrestricted},
                      {"risk", risk},          {"note", clip_text(note)},
                      {"date", date},          {"source", SELF_SOURCE},
                      {"tender_id", tender_id}};
    if (critical_claim) {
        const std::string stored = util::text_field(part(record, "critical"), "status");
        const Json claimed = {
            {"status", *critical_claim ? "self" : "no"}, {"source", SELF_SOURCE}, {"date", date}};
        // A yes replaces anything but "official", even an earlier "no". A no replaces only a
        // missing, "unknown" or "self" status, so an existing "no" keeps its source and date.
        if (*critical_claim ? stored != "official"
                            : (stored.empty() || stored == "unknown" || stored == "self"))
            record["critical"] = claimed;
    }
    return write_record(pid, record);
}

Json set_critical(std::int64_t pid, const std::string& status, const std::string& source,
                  const std::string& url, const std::string& valid_until)
{
    if (!lookup(CRITICAL_STATUSES, status))
        throw util::ValueError("Невідомий статус: " + status);
    const std::string link = util::trim(url);
    // Tests only the form and host of the link; the page is not opened here.
    if (status == "official" && !is_official_url(link))
        throw util::ValueError(
            "Для «підтверджено офіційним документом» потрібне посилання на сайт органу влади (*." +
            OFFICIAL_DOMAIN() + ")");
    const std::string src = clip_text(source);
    if (status != "unknown" && src.empty() && link.empty())
        throw util::ValueError("Вкажіть джерело (документ, лист виконавця тощо)");
    Json record = get_staffing(pid);
    // Replaces any earlier status, an official one included, along with its link and validity
    // date.
    record["critical"] = {{"status", status},
                          {"source", src},
                          {"url", link},
                          {"valid_until", util::trim(valid_until)},
                          {"date", today()}};
    return write_record(pid, record);
}

std::string derived_risk(const Json& self_rep)
{
    if (!self_rep.is_object() || self_rep.empty())
        return "";
    const std::string stated = util::text_field(self_rep, "risk");
    // A stated level wins over the counts; one that is not in the table is ignored and the counts
    // decide.
    if (!stated.empty() && lookup(RISK_LABELS, stated))
        return stated;
    const auto avail = util::number_field(self_rep, "available");
    const auto unrestricted = util::number_field(self_rep, "no_restrictions");
    // Zero available people would mean dividing by zero, so no risk is derived and no penalty
    // follows.
    if (!avail || *avail == 0 || !unrestricted)
        return "";
    const double share = *unrestricted / *avail;
    // Of 10 available people, 7 without restrictions give 0.7 and "low", 4 give 0.4 and "medium",
    // 3 give 0.3 and "high".
    return share >= 0.7 ? "low" : share >= 0.4 ? "medium" : "high";
}

bool critical_active(const Json& c)
{
    if (util::text_field(c, "status") != "official")
        return false;
    const std::string until = util::trim(util::left(util::text_field(c, "valid_until"), 10));
    if (until.empty())
        return true;
    const QDate d = date_of(until);
    // The last day still counts as active, and a date that cannot be read is treated as no end
    // date.
    return !d.isValid() || d >= date_of(today());
}

StaffingAssessment staffing_assessment(std::int64_t pid, const std::optional<Json>& record)
{
    // A record passed in is used as it is, without touching the storage; pid matters only when
    // there is none.
    const Json rec = record ? *record : get_staffing(pid);
    StaffingAssessment a;
    a.self = part(rec, "self");
    a.critical = part(rec, "critical");
    a.risk = derived_risk(a.self);
    // The dereference relies on derived_risk returning only keys of RISK_LABELS, the empty one
    // included. A new level must be added to that table as well.
    a.risk_label = *lookup(RISK_LABELS, a.risk);
    std::vector<std::string> texts;
    if (!a.risk.empty()) {
        const double points = penalty_of(a.risk);
        a.penalty = points;
        const std::string date = util::text_field(a.self, "date");
        std::string source = SELF_SOURCE + ", " + date;
        if (!util::field(a.self, "available").is_null())
            source += "; можуть залучити " + util::text_of(util::field(a.self, "available")) +
                      ", без обмежень " + util::text_of(util::field(a.self, "no_restrictions"), "?");
        texts.push_back(SELF_RISK_TEXT + a.risk_label + " (" + source + ") → −" + util::num_shortest(points));
        const QDate stated = date_of(date);
        // A statement exactly 180 days old keeps its full weight; from day 181 it counts half. The
        // text below spells out both numbers, so it must change together with STALE_DAYS.
        if (stated.isValid() && stated.daysTo(date_of(today())) > STALE_DAYS) {
            a.penalty *= 0.5;
            texts.push_back("дані старші 180 дн. — вага ×0,5");
        }
    }
    // With nothing to reduce, the factor is not mentioned in the explanation either.
    if (a.penalty != 0 && critical_active(a.critical)) {
        a.penalty *= CRITICAL_FACTOR;
        texts.push_back("критично важливе підприємство (офіційно) — штраф ×0.5");
    }
    const std::string status = util::text_or(a.critical, "status", "unknown");
    // An expired official status gets its own label, while a stored key outside the table is shown
    // as it stands.
    if (status == "official" && !critical_active(a.critical))
        a.critical_label = EXPIRED_LABEL;
    else if (const std::string* label = lookup(CRITICAL_STATUSES, status))
        a.critical_label = *label;
    else
        a.critical_label = status;
    // Rounded once, after both factors: a high risk in an old statement under an active status
    // gives 15 × 0.5 × 0.5 = 3.75, which becomes 3.8.
    a.penalty = std::round(a.penalty * 10) / 10;
    a.explain = texts.empty() ? NO_DATA_TEXT : util::join(texts, "; ");
    return a;
}

bool is_official_url(const std::string& url)
{
    return official_address(url).has_value();
}

Json official_search_links(const std::string& code, const std::string& name)
{
    const std::string domain = OFFICIAL_DOMAIN();
    // Starts with a blank because it is appended directly to the quoted code or name.
    const std::string tail = " \"критично важлив\" site:" + domain;
    const auto link = [](const std::string& title, const std::string& query) {
        // Form-encoded, blanks as "+".
        return Json{{"title", title},
                    {"url", config::web_search_page() +
                                "?q=" + util::replace_all(net::url_encode(query), "%20", "+")}};
    };
    Json out = Json::array();
    const std::string c = util::trim(code);
    if (!c.empty())
        out.push_back(link("Google: ЄДРПОУ " + c + " у рішеннях органів влади (" + domain + ")",
                           "\"" + c + "\"" + tail));
    std::string n = name;
    // The name is wrapped in quotes for an exact phrase, and a quote inside it would end that
    // phrase early.
    for (const char* mark : {"\"", "«", "»"})
        n = util::replace_all(n, mark, "");
    n = util::left(util::trim(n), 80);
    if (!n.empty())
        out.push_back(
            link("Google: назва у рішеннях про критичність (" + domain + ")", "\"" + n + "\"" + tail));
    return out;
}

Json verify_document(const std::string& url, const std::string& code)
{
    const auto fail = [](const std::string& why) { return Json{{"ok", false}, {"why", why}}; };
    const std::optional<std::string> address = official_address(url);
    if (!address)
        return fail(NOT_OFFICIAL);
    std::string text;
    try {
        text = page_text(*address);
    } catch (const std::exception& e) {
        return fail("не відкрилось: " + std::string(e.what()));
    }
    const QString q = util::qs(text);
    // An empty code needs its own case, since indexOf finds an empty string at 0 and any document
    // would pass.
    const qsizetype at = code.empty() ? -1 : q.indexOf(util::qs(code));
    if (at < 0)
        return fail("ЄДРПОУ в документі не знайдено");
    const std::string low = util::lower(text);
    // The stem is searched in lower-cased text, so it covers the word's various endings and
    // capitals.
    if (low.find("критичн") == std::string::npos)
        return fail("документ не про критичність");
    // These words are looked for in the whole document, not just near the code, so the flag does
    // not prove that this company was refused; ok stays true either way.
    bool refused = false;
    for (const char* word : {"відмовлено", "не відповідають критеріям", "скасувати", "анулювати"})
        refused = refused || low.find(word) != std::string::npos;
    // Takes up to 160 characters before the code and 200 from its start, kept within the text: a
    // code at 100 gives 0 to 300, one at 500 gives 340 to 700. Cutting the QString rather than the
    // UTF-8 bytes keeps Cyrillic letters whole.
    const qsizetype from = std::max<qsizetype>(0, at - 160);
    const qsizetype to = std::min<qsizetype>(q.size(), at + 200);
    return {{"ok", true},
            {"refused_words", refused},
            {"context", util::collapse_ws(util::ss(q.mid(from, to - from)))}};
}

Json find_official(const std::string& code, const std::string& name, const StructuredCall& search)
{
    const std::string digits = util::digits_of(code);
    // Any other length ends here, before the AI call, so it costs nothing.
    if (digits.size() != 8)
        return {{"found", Json::array()},
                {"cost_usd", 0.0},
                {"note", "Потрібен 8-значний ЄДРПОУ (для ФОП статус не перевіряємо)"}};
    ai::StructuredOptions o;
    o.name = "critical_docs";
    o.web_search = true;
    o.max_tool_calls = 6;
    o.kind = "critical_status";
    o.cheap = true;
    const std::string system = util::replace_all(FIND_SYSTEM, "{domain}", OFFICIAL_DOMAIN());
    const std::string user = "ЄДРПОУ " + digits + "; назва: " + name;
    const ai::AiResult r =
        search ? search(system, user, FIND_SCHEMA, o) : ai::grok_structured(system, user, FIND_SCHEMA, o);
    Json found = Json::array();
    std::size_t opened = 0;
    for (const Json& doc : util::list(r.data, "documents")) {
        // The counter moves only for objects and also counts documents that later fail the check,
        // so it limits the pages opened, not the results kept.
        if (!doc.is_object() || opened++ >= MAX_FOUND_DOCUMENTS)
            continue;
        const Json check = verify_document(util::text_field(doc, "url"), digits);
        if (!util::flag(check, "ok"))
            continue;
        Json kept = doc;
        // The check's fields are written over the AI's, so an "ok" or "context" supplied in the
        // answer cannot stand in for the verified one.
        for (const auto& [k, v] : check.items())
            kept[k] = v;
        found.push_back(kept);
    }
    return {{"found", found},
            {"cost_usd", std::isfinite(r.cost_usd) ? r.cost_usd : 0.0},
            {"note",
             found.empty() ? "немає відкритих даних (офіційних документів з цим ЄДРПОУ не знайдено)" : ""}};
}

} // namespace staffing
