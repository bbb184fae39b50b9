/*
 * Keeps a tender's checklist of the documents a bid must contain and writes the certificates the
 * participant issues itself. build_checklist gathers lines from the documentation analysis and the
 * estimate, removes repeats, looks up quotes, picks a template for each line and carries over the
 * user's marks from the saved pack. What ties a rebuilt line to its saved one is item_id, a hash
 * of the normalised title. load_pack and save_pack move the pack through the cache table "bidpack"
 * by way of the JSON conversions, which preserve unknown keys. fill_template combines a template's
 * text with the company profile and the tender.
 */
#include "submission/bidpack.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <QByteArray>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

#include "core/storage.h"
#include "submission/textfind.h"

namespace bidpack {

// Each entry gives a key, a title, the fragments that recognise it, the body lines and,
// optionally, beginnings that rule a match out. The order matters: detect_template returns the
// first entry that matches. Fragments must be lower case, because the text is lowered before the
// search. A name in braces must be a key of company_fields, otherwise it stays in the certificate
// as written. Keys are stored in saved packs, so renaming one leaves saved lines pointing to a
// template that fill_template refuses. "персональн" keeps personal data from being taken for staff
// ("персонал").
const std::vector<Template> TEMPLATES = {
    {"no_grounds",
     "Довідка про відсутність підстав для відмови в участі",
     {"відсутн підстав", "пункт 47", "п. 47", "статт 17", "ст. 17", "підстав для відмов"},
     {"{name} (код ЄДРПОУ {edrpou}) повідомляє, що щодо учасника відсутні підстави для відмови в участі у "
      "процедурі закупівлі, визначені пунктом 47 Особливостей здійснення публічних закупівель (постанова "
      "КМУ № 1178) та статтею 17 Закону України «Про публічні закупівлі» (з урахуванням Особливостей). "
      "Учасник підтверджує відсутність таких підстав шляхом самостійного декларування в електронній "
      "системі закупівель під час подання тендерної пропозиції."}},
    {"experience",
     "Довідка про досвід виконання аналогічного (аналогічних) договору (договорів)",
     {"аналогічн", "досвід виконан"},
     {"{name} (код ЄДРПОУ {edrpou}) має документально підтверджений досвід виконання аналогічного "
      "(аналогічних) за предметом закупівлі договору (договорів):",
      "№ | Номер і дата договору | Контрагент (замовник) | Предмет договору | Сума, грн | Стан виконання",
      "1 | ______ | ______ | ______ | ______ | виконано",
      "До довідки додаються копії договору та документів, що підтверджують його виконання (акти / "
      "видаткові накладні) та/або лист-відгук."}},
    {"equipment",
     "Довідка про наявність обладнання, матеріально-технічної бази та технологій",
     {"обладнан", "матеріально-техн", "матеріально техн", "техніки"},
     {"{name} (код ЄДРПОУ {edrpou}) має в наявності обладнання, матеріально-технічну базу та технології, "
      "необхідні для виконання договору:",
      "{equipment_list}", "Підстава користування (власність / оренда / інше): ______"}},
    {"staff",
     "Довідка про наявність працівників відповідної кваліфікації",
     {"працівник", "персонал"},
     {"{name} (код ЄДРПОУ {edrpou}) має працівників відповідної кваліфікації, які мають необхідні знання та "
      "досвід:",
      "{staff_list}", "Підстава (трудовий / цивільно-правовий договір): ______"},
     {"персональн"}},
    {"guarantee",
     "Гарантійний лист",
     {"гарантійн", "гарантує"},
     {"{name} (код ЄДРПОУ {edrpou}) гарантує поставку товару (виконання робіт, надання послуг) відповідно до "
      "вимог тендерної документації замовника, у строки та на умовах проєкту договору, а також гарантійне "
      "обслуговування протягом строку, визначеного документацією."}},
    {"contract_terms",
     "Лист-згода з умовами проєкту договору",
     {"проєкт договору", "проект договору", "істотн умов", "згод з умов"},
     {"{name} (код ЄДРПОУ {edrpou}) погоджується з істотними та іншими умовами проєкту договору, наведеного "
      "в тендерній документації, і в разі визначення переможцем зобов'язується укласти договір на цих "
      "умовах."}},
    {"info",
     "Інформація про учасника (реквізити)",
     {"реквізит", "інформаці про учасник", "відомості про учасник", "довідка про учасник"},
     {"Повне найменування: {name}", "Код ЄДРПОУ / ІПН: {edrpou}", "Місцезнаходження: {legal_address}",
      "Банківські реквізити: IBAN {iban}, {bank}", "Платник ПДВ: {vat}",
      "Посадова особа, уповноважена підписувати договір: {director_position} {director}",
      "Контактна особа: {contact_person}, тел. {phone}, e-mail {email}"}},
    {"subcontract",
     "Інформація про субпідрядника / співвиконавця",
     {"субпідрядн", "співвиконав"},
     {"{name} (код ЄДРПОУ {edrpou}) повідомляє, що для виконання договору залучатиме таких субпідрядників / "
      "співвиконавців в обсязі не менше 20% вартості договору:",
      "Найменування | Код ЄДРПОУ | Місцезнаходження | Обсяг робіт", "______ | ______ | ______ | ______",
      "(або: субпідрядники / співвиконавці не залучаються)."}},
    {"environment",
     "Довідка про застосування заходів із захисту довкілля",
     {"довкілл", "навколишнього природного", "захисту довкілля"},
     {"{name} (код ЄДРПОУ {edrpou}) під час виконання договору застосовуватиме заходи із захисту довкілля "
      "відповідно до чинного законодавства України."}},
    {"consent",
     "Згода на обробку персональних даних",
     {"персональних даних"},
     {"Я, {director}, {director_position} {name}, відповідно до Закону України «Про захист персональних "
      "даних» надаю згоду на обробку моїх персональних даних, наданих у складі тендерної пропозиції, з "
      "метою участі в процедурі закупівлі."}},
};

namespace {

// The keys from_json reads into members of BidPackItem; any other key goes to `extra`. A new
// member needs its key here too, or its value would also be kept as an unknown one.
const char* const FIELDS[] = {"id",       "group",  "title", "quote", "doc",
                              "template", "status", "note",  "file",  "manual"};

// Ends trimmed of colons and blanks (a requirement without a parameter name has a bare value).
std::string trim_colons(const std::string& s)
{
    // The argument is a set of characters, not a text. With an empty parameter name, ": ISO 9001"
    // becomes "ISO 9001"; with both parts empty nothing remains, and build_checklist drops the
    // line as too short.
    const auto from = s.find_first_not_of(": ");
    if (from == std::string::npos)
        return {};
    return s.substr(from, s.find_last_not_of(": ") - from + 1);
}

// A checklist line before it has an id, a template or a status. It is filled by position, so the
// order of the members is part of its use.
struct Candidate
{
    std::string group;
    std::string title;
    std::string quote;
    std::string doc;
};

// The certificate and warranty requirements of the estimate's items, rows and entries in order.
std::vector<Candidate> certificate_lines(const Json& est)
{
    std::vector<Candidate> out;
    for (const Json& row : util::list(est, "rows")) {
        const Json& reqs = util::field(util::field(row, "item"), "requirements");
        for (const Json& r : util::list(reqs, "requirements")) {
            const std::string kind = util::text_field(r, "kind");
            // Other kinds of requirement describe the goods themselves and call for no separate
            // paper in the pack.
            if (kind != "cert" && kind != "warranty")
                continue;
            // These lines bring their own quote and document; build_checklist searches the
            // documentation only where the quote is empty.
            out.push_back({GROUPS[3],
                           trim_colons(util::text_field(r, "param") + ": " + util::text_field(r, "value")),
                           util::text_field(r, "quote"), util::text_field(r, "doc")});
        }
    }
    return out;
}

// A value of blanks alone counts as missing, so the printed certificate shows a gap to fill in by
// hand instead of nothing.
std::string field_or_blank(const std::string& value)
{
    const std::string t = util::trim(value);
    return t.empty() ? BLANK : t;
}

// The result is one text with line breaks, which fill_template puts in place of a single
// placeholder. An empty list still gives one line with a gap.
std::string list_lines(const std::vector<std::string>& entries)
{
    if (entries.empty())
        return "– " + BLANK;
    std::vector<std::string> lines;
    for (const std::string& e : entries)
        lines.push_back("– " + e);
    return util::join(lines, "\n");
}

// A template's fragments as patterns. A fragment of several words names them by their beginnings,
// as a single word does: each word but the last may go on in further letters, so "проєкт договору"
// is met in "проєкту договору" and "згод з умов" in "згода з умовами"; the blanks between them may
// be any white space. Built once per template.
const std::vector<QRegularExpression>& fragment_patterns(const Template& t)
{
    static const std::map<std::string, std::vector<QRegularExpression>> all = [] {
        std::map<std::string, std::vector<QRegularExpression>> out;
        for (const Template& each : TEMPLATES) {
            std::vector<QRegularExpression>& patterns = out[each.key];
            for (const std::string& f : each.fragments) {
                QStringList words;
                for (const std::string& w : util::split(f, ' '))
                    if (!w.empty())
                        words << QRegularExpression::escape(QString::fromStdString(w));
                // The joint stands only between words: "пункт 47" also finds "пункту 47". Nothing
                // closes the last word, so it matches as a beginning, and nothing anchors the
                // first, so a match may start inside a longer word. The Unicode option lets the
                // white space include the no-break space.
                patterns.emplace_back(words.join(QStringLiteral("\\p{L}*\\s+")),
                                      QRegularExpression::UseUnicodePropertiesOption);
            }
        }
        return out;
    }();
    // Throws for a key outside TEMPLATES, so the argument must be one of its entries.
    return all.at(t.key);
}

// The pointer leads into the constant table and must not be freed; null means an unknown key, the
// empty one included.
const Template* template_of(const std::string& key)
{
    for (const Template& t : TEMPLATES)
        if (t.key == key)
            return &t;
    return nullptr;
}

} // namespace

// Members are written first and `extra` fills only the keys still free, so a preserved unknown key
// can never overwrite a real value. "manual" is written only when true; reading takes its absence
// as false.
void to_json(Json& j, const BidPackItem& item)
{
    j = Json{{"id", item.id},         {"group", item.group}, {"title", item.title},
             {"quote", item.quote},   {"doc", item.doc},     {"template", item.template_key},
             {"status", item.status}, {"note", item.note},   {"file", item.file}};
    if (item.manual)
        j["manual"] = true;
    for (const auto& [k, v] : item.extra.items())
        if (!j.contains(k))
            j[k] = v;
}

void from_json(const Json& j, BidPackItem& item)
{
    // Starts from a fresh item so that nothing of a reused object survives, `extra` above all,
    // which is only ever added to below.
    item = BidPackItem{};
    item.id = util::text_field(j, "id");
    item.group = util::text_field(j, "group");
    item.title = util::text_field(j, "title");
    item.quote = util::text_field(j, "quote");
    item.doc = util::text_field(j, "doc");
    item.template_key = util::text_field(j, "template");
    item.status = util::text_or(j, "status", "todo");
    item.note = util::text_field(j, "note");
    item.file = util::text_field(j, "file");
    item.manual = util::bool_of(util::field(j, "manual"));
    if (j.is_object())
        for (const auto& [k, v] : j.items())
            if (std::find(std::begin(FIELDS), std::end(FIELDS), k) == std::end(FIELDS))
                item.extra[k] = v;
    // A stored line without an id gets the one build_checklist would compute for the same title,
    // so its status and note still find their way to the rebuilt line.
    if (item.id.empty())
        item.id = item_id(item.title);
}

// Unknown keys of the pack follow the same rule as those of an item: kept, but never in place of
// "items" or "updated".
void to_json(Json& j, const BidPack& pack)
{
    j = Json{{"items", Json::array()}, {"updated", pack.updated}};
    for (const BidPackItem& item : pack.items)
        j["items"].push_back(item);
    for (const auto& [k, v] : pack.extra.items())
        if (!j.contains(k))
            j[k] = v;
}

void from_json(const Json& j, BidPack& pack)
{
    pack = BidPack{};
    // Entries that are not objects are dropped, so one damaged entry does not cost the user the
    // rest of the pack.
    for (const Json& item : util::list(j, "items"))
        if (item.is_object())
            pack.items.push_back(item.get<BidPackItem>());
    pack.updated = util::text_field(j, "updated");
    if (j.is_object())
        for (const auto& [k, v] : j.items())
            if (k != "items" && k != "updated")
                pack.extra[k] = v;
}

std::string status_label(const std::string& status)
{
    for (const auto& [key, label] : STATUS_LABELS)
        if (key == status)
            return label;
    // An unknown status is shown as it is stored rather than hidden.
    return status;
}

// Titles with the same normalised key get the same id. The hash serves as a short fingerprint
// only: 12 hexadecimal digits, or 48 bits. Changing the normalisation, the hash or the length
// would give rebuilt lines new ids, and the statuses, notes and files saved under the old ones
// would no longer be found.
std::string item_id(const std::string& title)
{
    const std::string key = textfind::norm_key(title);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Md5);
    return digest.toHex().left(12).toStdString();
}

// Tries the templates in table order and returns the first with an acceptable match, or an empty
// text. For "Згода на обробку персональних даних" the staff fragment "персонал" matches, but the
// text there goes on as "персональн", which that template rules out; the search moves on and ends
// at "consent".
std::string detect_template(const std::string& text)
{
    const QString low = QString::fromStdString(util::lower(text));
    for (const Template& t : TEMPLATES)
        for (const QRegularExpression& f : fragment_patterns(t)) {
            auto it = f.globalMatch(low);
            // Every occurrence is tried, not just the first: a text may speak of personal data
            // early on and of actual staff later.
            while (it.hasNext()) {
                const qsizetype at = it.next().capturedStart(0);
                if (std::none_of(t.not_in.begin(), t.not_in.end(), [&](const std::string& w) {
                        return QStringView(low).mid(at).startsWith(QString::fromStdString(w));
                    }))
                    return t.key;
            }
        }
    return {};
}

std::vector<BidPackItem> build_checklist(const Json& da, const std::vector<docs::DocumentRecord>& docs,
                                         const Json& est, const std::optional<BidPack>& saved)
{
    // Pointers into `saved`, which outlives the map. emplace keeps the first of several saved
    // lines with the same id.
    std::map<std::string, const BidPackItem*> saved_by_id;
    if (saved)
        for (const BidPackItem& s : saved->items)
            saved_by_id.emplace(s.id, &s);

    // The order of collection decides which group a repeated requirement lands in, since the first
    // occurrence wins below: required documents, qualification criteria, participant requirements,
    // then the estimate's certificates.
    std::vector<Candidate> candidates;
    const std::pair<const char*, const std::string*> lists[] = {
        {"required_documents", &GROUPS[0]},
        {"qualification_criteria", &GROUPS[1]},
        {"participant_requirements", &GROUPS[2]},
    };
    for (const auto& [name, group] : lists)
        for (const Json& entry : util::list(da, name))
            candidates.push_back({*group, util::text_of(entry), {}, {}});
    for (Candidate& c : certificate_lines(est))
        candidates.push_back(std::move(c));

    // The documentation is split and stemmed once for all lines, only when a line needs a quote.
    std::optional<textfind::Index> index;
    std::set<std::string> taken;
    std::vector<BidPackItem> out;
    for (Candidate& c : candidates) {
        c.title = util::trim(c.title);
        // Drops empty titles and scraps too short to name a document: "ISO" goes, "ISO 9001"
        // stays.
        if (util::char_len(c.title) < 4)
            continue;
        // Compares the same normalised key that item_id hashes, so titles differing only in what
        // the normalisation removes do not give two lines with one id.
        if (!taken.insert(textfind::norm_key(c.title)).second)
            continue;
        if (c.quote.empty() && !docs.empty()) {
            if (!index)
                index.emplace(docs);
            // When nothing is found, the line stays in the list without a quote; a missing quote
            // is no reason to drop a requirement.
            if (auto q = index->find(c.title)) {
                c.quote = q->quote;
                c.doc = q->doc;
            }
        }
        BidPackItem item;
        item.id = item_id(c.title);
        item.group = c.group;
        item.title = c.title;
        item.quote = c.quote;
        item.doc = c.doc;
        // The title names the document; the quote only speaks for a title that names none (a
        // quote about consent to the processing of staff data must not make it a staff list).
        item.template_key = detect_template(c.title);
        // Title and quote are searched together, so a fragment of several words may begin in one
        // and end in the other.
        if (item.template_key.empty() && !c.quote.empty())
            item.template_key = detect_template(c.title + " " + c.quote);
        // Only what the user entered comes from the saved line. The group, title, quote, document
        // and template are taken from the current sources, so a new analysis refreshes them.
        if (const auto it = saved_by_id.find(item.id); it != saved_by_id.end()) {
            item.status = it->second->status;
            item.note = it->second->note;
            item.file = it->second->file;
            // A line the user added stays his when the sources name it too: should they drop it
            // later, it is still kept.
            item.manual = it->second->manual;
        }
        out.push_back(std::move(item));
    }

    // Lines the user added and the sources do not name go to the end in their saved order. Saved
    // lines that are not manual and are no longer named by the sources disappear here. The insert
    // both tests for a repeat and records the id, so two saved lines with one id give a single
    // line.
    if (saved) {
        std::set<std::string> ids;
        for (const BidPackItem& i : out)
            ids.insert(i.id);
        for (const BidPackItem& s : saved->items)
            if (s.manual && ids.insert(s.id).second)
                out.push_back(s);
    }
    return out;
}

// Changes only the pack passed in and returns that same object; storing it takes a call of
// save_pack.
BidPack& add_manual(BidPack& pack, const std::string& title, const std::string& group)
{
    const std::string id = item_id(title);
    // A title that normalises to an existing line changes nothing: that line keeps its group and
    // status and does not become manual.
    for (const BidPackItem& i : pack.items)
        if (i.id == id)
            return pack;
    BidPackItem item;
    item.id = id;
    item.group = group;
    item.title = util::trim(title);
    item.template_key = detect_template(title);
    // Without this mark the next build_checklist would drop the line, as no source names it.
    item.manual = true;
    pack.items.push_back(std::move(item));
    return pack;
}

// Lines marked "na" count neither as done nor as outstanding. A status other than the three
// counted ones still adds to the total, so the three counts may sum to less than it.
Progress progress(const std::vector<BidPackItem>& items)
{
    Progress p;
    for (const BidPackItem& i : items) {
        if (i.status == "na")
            continue;
        ++p.total;
        p.ready += i.status == "ready";
        p.draft += i.status == "draft";
        p.todo += i.status == "todo";
    }
    if (p.total > 0) {
        // Rounds to a whole percent in integers, with an exact half going to the even neighbour. 2
        // of 3: whole 66, rest2 4 above 3, so 67. 1 of 8 is 12.5: rest2 8 equals 8 and 12 is even,
        // so 12. 3 of 8 is 37.5: 37 is odd, so 38. The guard on the total avoids a division by
        // zero for an empty list.
        const int whole = 100 * p.ready / p.total;
        const int rest2 = 2 * (100 * p.ready % p.total);
        p.pct = whole + (rest2 > p.total || (rest2 == p.total && whole % 2 == 1) ? 1 : 0);
    }
    return p;
}

// An empty key, a tender without a stored pack and a stored value that is not an object all give
// an empty pack, so callers need no special case for a first visit.
BidPack load_pack(const std::string& key)
{
    if (key.empty())
        return {};
    const auto stored = storage::cache_get("bidpack", "tender_key", key);
    if (!stored || !stored->is_object())
        return {};
    return stored->get<BidPack>();
}

void save_pack(const std::string& key, BidPack& pack)
{
    if (key.empty())
        return;
    // Stamps the caller's own object, which is why the pack is not const: what is shown after
    // saving agrees with what was stored.
    pack.updated = util::local_time_text("yyyy-MM-dd HH:mm");
    storage::cache_put("bidpack", "tender_key", key, Json(pack));
}

// The keys are the names the template bodies use in braces. Without a profile argument the stored
// company is read. Each value is ready to print: a missing one is already a gap, so fill_template
// needs no checks of its own.
std::map<std::string, std::string> company_fields(const std::optional<profiles::CompanyProfile>& profile)
{
    const profiles::CompanyProfile p = profile ? *profile : profiles::get_company();
    return {
        {"name", field_or_blank(p.name)},
        {"edrpou", field_or_blank(p.edrpou)},
        {"legal_address", field_or_blank(p.legal_address)},
        {"iban", field_or_blank(p.iban)},
        {"bank", field_or_blank(p.bank)},
        {"director", field_or_blank(p.director)},
        {"director_position", field_or_blank(p.director_position)},
        {"contact_person", field_or_blank(p.contact_person)},
        {"phone", field_or_blank(p.phone)},
        {"email", field_or_blank(p.email)},
        {"vat", p.vat_payer ? "так" : "ні"},
        {"equipment_list", list_lines(p.equipment)},
        {"staff_list", list_lines(p.staff)},
    };
}

// Names the gaps worth warning about before a certificate is printed, in the order of the table.
// It uses the same test as field_or_blank, so a field listed here is one that would print as a
// gap. Bank, phone and the other details are not reported.
std::vector<std::string> missing_company_fields(const std::optional<profiles::CompanyProfile>& profile)
{
    const profiles::CompanyProfile p = profile ? *profile : profiles::get_company();
    const std::pair<const std::string*, const char*> keys[] = {
        {&p.name, "назва"},         {&p.edrpou, "ЄДРПОУ"}, {&p.legal_address, "адреса"},
        {&p.director, "підписант"}, {&p.iban, "IBAN"},
    };
    std::vector<std::string> out;
    for (const auto& [value, label] : keys)
        if (util::trim(*value).empty())
            out.emplace_back(label);
    return out;
}

FilledTemplate fill_template(const std::string& key, const Json& tender,
                             const std::optional<profiles::CompanyProfile>& profile)
{
    const Template* t = template_of(key);
    // An item for which no template was detected has an empty key and ends here too, so callers
    // should test the key first.
    if (!t)
        throw util::ValueError("Невідомий шаблон довідки: " + key);
    const std::map<std::string, std::string> f = company_fields(profile);
    FilledTemplate out;
    out.title = t->title;

    const std::string buyer = util::text_field(util::field(tender, "procuringEntity"), "name");
    const std::string tid = util::text_field(tender, "tenderID");
    // Cut to 200 so that a long tender title does not swell the heading.
    const std::string title = util::left(util::trim(util::text_field(tender, "title")), 200);
    out.head = "Замовнику: " + (buyer.empty() ? BLANK : buyer) +
               "\nЗакупівля: " + (tid.empty() ? BLANK : tid) + " — " + title;

    std::vector<std::string> lines;
    // Taken by value, because the placeholders are replaced in the line itself and the table must
    // stay unchanged for the next certificate.
    for (std::string line : t->body) {
        // Every field is tried on every line. The equipment and staff lists contain line breaks,
        // so one template line may become several in the body.
        for (const auto& [name, value] : f)
            line = util::replace_all(line, "{" + name + "}", value);
        lines.push_back(std::move(line));
    }
    out.body = util::join(lines, "\n");

    // The gap between the company and the director's name is for the handwritten signature. Day
    // and month are left open too; only the current year is filled in.
    out.sign = f.at("director_position") + " " + f.at("name") + "  " + BLANK + " /" + f.at("director") +
               "/\n«___» __________ " + util::local_time_text("yyyy") + " р.";
    return out;
}

// Makes a text usable as a file name. A run of characters that Windows forbids in names becomes
// one blank, so "Акт 1/2" gives "Акт 1 2"; the ends are trimmed and the rest is cut to 80.
// Different texts may give the same name, and a text of forbidden characters alone gives an empty
// one.
std::string safe(const std::string& name)
{
    return util::left(util::trim(util::re_replace(name, R"([\\/:*?"<>|]+)", " ")), 80);
}

std::string pack_folder(const Json& tender)
{
    return (std::filesystem::path(docs::tender_folder(tender)) / PACK_FOLDER).string();
}

} // namespace bidpack
