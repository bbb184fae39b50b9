// Requirements of a tender's items extracted from its documentation, chunk by chunk, with
// verified quotes.
#include "ai/compliance.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include <QCryptographicHash>
#include <QRegularExpression>

#include "ai/ai_errors.h"
#include "ai/usage.h"
#include "core/pool.h"
#include "core/storage.h"

namespace compliance {

namespace {

constexpr std::size_t WINDOW_CHARS = 1800;
constexpr std::size_t MIN_DOC_CHARS = 200;
constexpr std::size_t KEY_TEXT_EDGE = 2000;
constexpr int REASONING_WORKERS = 6;
// Whole results and single batches share this table; the "chunk:" prefix marks the rows of
// batches.
constexpr const char* TABLE = "requirements";
constexpr const char* KEY_COL = "tender_key";

// Used for cache keys: 20 digits for a batch, 16 for the item and document hashes. Changing the
// length or the input makes stored rows unreachable.
std::string sha1_hex(const std::string& s, std::size_t digits)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Sha1)
        .toHex()
        .left(static_cast<qsizetype>(digits))
        .toStdString();
}

// The last n characters, or s whole when it is shorter. It counts in UTF-16 units through QString,
// so a Cyrillic letter of two UTF-8 bytes is not cut in half.
std::string right(const std::string& s, std::size_t n)
{
    const QString q = util::qs(s);
    return static_cast<std::size_t>(q.size()) <= n ? s : util::ss(q.right(static_cast<qsizetype>(n)));
}

bool blank(const std::string& s)
{
    return util::trim(s).empty();
}

// Python-like repr of a quantity as a float: the shortest text that reads back, ".0" on whole values.
std::string quantity_key(const Json& q)
{
    const auto v = util::to_number(q);
    if (!v)
        return {};
    std::string s = util::num_shortest(*v);
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

std::string status_of(const Json& entry)
{
    return util::str(util::field(entry, "status"));
}

struct Window
{
    std::size_t doc;
    std::string title;
    std::string text;
    std::size_t chars;
};

// Cuts each document with text into windows of whole consecutive lines, never mixing two
// documents. A window closes with the line that reaches WINDOW_CHARS, so it can be longer: with
// lines of 700 characters the count goes 701, 1402, 2103, and the window closes after the third
// with 2102 characters, its last line break left out.
std::vector<Window> windows_of(const std::vector<docs::DocumentRecord>& documents)
{
    std::vector<Window> out;
    for (std::size_t d = 0; d < documents.size(); ++d) {
        const auto& doc = documents[d];
        if (blank(doc.text))
            continue;
        std::vector<std::string> buffer;
        std::size_t count = 0;
        const auto close = [&] {
            const std::string text = util::join(buffer, "\n");
            out.push_back({d, doc.title, text, util::char_len(text)});
            buffer.clear();
            count = 0;
        };
        for (const std::string& line : util::split(doc.text, '\n', false)) {
            buffer.push_back(line);
            count += util::char_len(line) + 1;
            if (count >= WINDOW_CHARS)
                close();
        }
        if (!blank(util::join(buffer, "\n")))
            close();
    }
    return out;
}

// Outcome of one batch. `data` decides success: when it is absent, the items of `idx` are marked
// failed with `error`. An answer from the cache keeps cost and tries at zero.
struct ChunkReport
{
    std::vector<int> idx;
    double cost = 0;
    bool cached = false;
    int tries = 0;
    std::optional<std::size_t> chars;
    std::optional<double> seconds;
    std::string error;
    std::optional<Json> data; // the returned entries; absent for a failed chunk

    Json to_json() const
    {
        Json j{{"idx", idx}, {"cost", cost}};
        if (error.empty())
            j["cached"] = cached;
        j["tries"] = tries;
        if (chars)
            j["chars"] = *chars;
        if (seconds)
            j["seconds"] = *seconds;
        if (!error.empty())
            j["error"] = error;
        return j;
    }
};

// What all batches share. It holds references to the caller's arguments and is read from several
// pool threads, so it must outlive the run and stay unchanged during it.
struct Run
{
    const std::vector<Json>& items;
    const std::vector<docs::DocumentRecord>& documents;
    const ExtractOptions& options;
    std::string model;
    std::string head;
    StreamCall call;
};

// Gets one batch's entries from its cache row or from the AI. `idx` must be non-empty and
// consecutive, since the prompt ends with its first and last index. Only a time-out is repeated
// here; other errors leave the function and run_chunks turns them into failed reports.
ChunkReport run_chunk(const Run& run, const std::vector<int>& idx)
{
    std::vector<Json> part;
    for (const int i : idx)
        part.push_back(run.items[static_cast<std::size_t>(i)]);
    const std::string text = relevant_text(run.documents, part);
    const std::string& key = run.options.tender_key;
    // The first index is part of the key because stored entries carry their index in the whole
    // list: an item moved from place 3 to place 4 must not read the old row. Model, item contents
    // and the length and ends of the text complete the key.
    const std::string chunk_key = sha1_hex(std::to_string(idx.front()) + items_hash(part) + run.model +
                                               std::to_string(util::char_len(text)) +
                                               util::left(text, KEY_TEXT_EDGE) + right(text, KEY_TEXT_EDGE),
                                           20);
    const std::string row_key = "chunk:" + key + ":" + chunk_key;
    ChunkReport report;
    report.idx = idx;
    if (!key.empty()) {
        if (const auto stored = storage::cache_get(TABLE, KEY_COL, row_key); stored && stored->is_object()) {
            report.cached = true;
            report.chars = util::char_len(text);
            report.seconds = 0;
            report.data = util::list(*stored, "items");
            return report;
        }
    }

    std::vector<std::string> block{run.head + "Позиції (index | назва | кількість | од.):"};
    for (std::size_t k = 0; k < part.size(); ++k) {
        const Json& item = part[k];
        // A missing, unreadable or zero quantity reaches the prompt as 1, while items_hash still
        // tells 0 from 1.
        const double qty = util::to_number(util::field(item, "quantity")).value_or(0);
        block.push_back(std::to_string(idx[k]) + " | " +
                        util::left(util::text_of(util::field(item, "description")), 220) + " | " +
                        util::num_general(qty == 0 ? 1 : qty) + " | " +
                        util::text_of(util::field(item, "unit")));
    }
    // The documentation opens the prompt and the items follow. When the text fits the budget
    // whole, all batches of a tender begin alike under the one cache key set below; with the items
    // first they would differ from the start.
    const std::string prompt = "ДОКУМЕНТАЦІЯ:\n" + text + "\n\n" + util::join(block, "\n") + "\n\n" +
                               "Поверни вимоги лише для позицій з index " + std::to_string(idx.front()) +
                               "–" + std::to_string(idx.back()) + ".";

    ai::StreamOptions so;
    so.name = "requirements";
    so.kind = "requirements";
    so.tender_key = key;
    so.model = run.model;
    so.read_timeout = REQ_READ_TIMEOUT;
    so.max_seconds = REQ_MAX_SECONDS;
    so.cancelled = [&run] { return run.options.job.is_cancelled(); };
    so.cache_key = key.empty() ? std::string() : "req:" + key;

    std::string last_timeout;
    for (int attempt = 1; attempt <= 1 + REQ_AUTO_RETRIES; ++attempt) {
        if (run.options.job.is_cancelled())
            throw util::Error("Скасовано");
        try {
            const ai::AiResult r = run.call(REQ_SYSTEM, prompt, REQ_SCHEMA, so);
            Json data = util::list(r.data, "items");
            // Stored before the move below empties `data`, and batch by batch, so a repeat after a
            // failure elsewhere pays only for the batches that had no answer.
            if (!key.empty())
                storage::cache_put(TABLE, KEY_COL, row_key, Json{{"items", data}});
            report.data = std::move(data);
            report.cost = r.cost_usd;
            report.tries = attempt;
            report.chars = util::char_len(text);
            report.seconds = r.seconds.value_or(0);
            return report;
        } catch (const ai::AITimeout& e) {
            last_timeout = e.what();
        }
    }
    report.tries = 1 + REQ_AUTO_RETRIES;
    report.error = last_timeout;
    return report;
}

Json empty_entry(int index)
{
    return {{"index", index},       {"name_in_doc", ""},          {"found_in_doc", false},
            {"model_required", ""}, {"equivalent_allowed", true}, {"requirements", Json::array()}};
}

// The AI's entry made safe to read: the known fields with their types, requirements as maps.
Json clean_entry(const Json& raw, int index)
{
    Json e = empty_entry(index);
    e["name_in_doc"] = util::text_of(util::field(raw, "name_in_doc"));
    e["found_in_doc"] = util::flag(raw, "found_in_doc");
    e["model_required"] = util::text_of(util::field(raw, "model_required"));
    e["equivalent_allowed"] = util::flag(raw, "equivalent_allowed", true);
    for (const Json& r : util::list(raw, "requirements"))
        if (r.is_object())
            e["requirements"].push_back(r);
    return e;
}

} // namespace

// Lower-case word beginnings, searched as substrings of the lower-cased window so that endings do
// not matter. An entry with a capital letter would never match.
const std::vector<std::string> GENERAL_WORDS = {"гарант",  "сертиф",   "деклара",  "поставк", "постача",
                                                "доставк", "виготовл", "еквівал",  "новим",   "новий",
                                                "технічн", "вимог",    "відповідн"};

// Since strict_object makes every property required, the model cannot leave one out and says
// "nothing" with an empty string, false or an empty array, as REQ_SYSTEM asks.
const util::Lazy<Json> REQ_SCHEMA{[] {
    const Json s{{"type", "string"}};
    const Json b{{"type", "boolean"}};
    const Json requirement = ai::strict_object({{"param", s},
                                                {"value", s},
                                                {"kind", {{"type", "string"}, {"enum", REQ_KINDS}}},
                                                {"critical", b},
                                                {"quote", s},
                                                {"doc", s}});
    const Json item = ai::strict_object({{"index", {{"type", "integer"}}},
                                         {"name_in_doc", s},
                                         {"found_in_doc", b},
                                         {"model_required", s},
                                         {"equivalent_allowed", b},
                                         {"requirements", {{"type", "array"}, {"items", requirement}}}});
    return ai::strict_object({{"items", {{"type", "array"}, {"items", item}}}});
}};

// The field names must agree with REQ_SCHEMA and the kinds with REQ_KINDS. Quotes are asked for
// word by word because quote_match looks them up in the text. The limits of 12 requirements and
// 220 characters are only requested; extract_requirements does not cut a longer answer.
const std::string REQ_SYSTEM =
    "Ти — технічний експерт з публічних закупівель України. Тобі дано текст тендерної документації (технічна "
    "специфікація / ТЗ / додатки) і перелік позицій з index. Для КОЖНОЇ позиції знайди в документах її "
    "технічні "
    "вимоги і поверни їх структуровано: name_in_doc — назва позиції як у документі; found_in_doc=false, якщо "
    "позиції в тексті немає (тоді requirements=[]). model_required — конкретна модель/виробник, якщо вказано "
    "('' "
    "якщо ні); equivalent_allowed=true, якщо є «або еквівалент» або модель не вказана. requirements — до 12 "
    "найважливіших вимог: param (параметр), value (вимагане значення з одиницями та знаком: «не менше 4 Мп», "
    "«≥ 30 "
    "м», «IP67»), kind: model/spec/cert/warranty/delivery/other, critical=true для вимог, невідповідність "
    "яким "
    "означає відхилення (числові параметри, стандарти, обов'язкові сертифікати), false — для "
    "бажаних/описових. "
    "Загальні вимоги до товару (гарантійний строк, сертифікати/декларації відповідності, строк і місце "
    "поставки, "
    "новизна товару, рік виготовлення), що стосуються всіх позицій, додай до кожної позиції. quote — "
    "ДОСЛІВНА "
    "цитата з документа (до 220 символів, без змін, без перекладу), doc — назва документа. Нічого не "
    "вигадуй: лише "
    "те, що є в тексті.";

// Brings text to one form for comparing: lower case, plain quotes, apostrophes and hyphens, single
// blanks. Quote and corpus must both pass through it, or a typographic dash alone would defeat the
// exact match. For example, «IP67» – 30 М becomes "ip67" - 30 м.
std::string norm(const std::string& s)
{
    QString q = util::qs(s).toLower();
    for (QChar& c : q) {
        const char16_t u = c.unicode();
        if (u == 0x00A0)
            c = QLatin1Char(' ');
        else if (u == 0x2019 || u == '`')
            c = QLatin1Char('\'');
        else if (u == 0x00AB || u == 0x00BB || u == 0x201C || u == 0x201D || u == 0x201E)
            c = QLatin1Char('"');
        else if ((u >= 0x2010 && u <= 0x2015) || u == 0x2212)
            c = QLatin1Char('-');
    }
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    q.replace(ws, QStringLiteral(" "));
    return util::ss(q.trimmed());
}

// Splits into runs of digits, Latin and Ukrainian letters. The input has to be lower-cased first,
// as the pattern has no capitals; і, ї, є and ґ are listed because they lie outside the а-я range.
// Other signs separate: "2.5" gives "2" and "5", while "ip67" stays one word.
std::vector<std::string> tokens(const std::string& normalised)
{
    static const QRegularExpression token(QStringLiteral("[0-9a-zа-яіїєґ]+"));
    std::vector<std::string> out;
    auto it = token.globalMatch(util::qs(normalised));
    while (it.hasNext())
        out.push_back(util::ss(it.next().captured(0)));
    return out;
}

// A crude stem of the first five characters, so камера and камери both give камер. Words under
// four characters and pure numbers give an empty string, which callers read as no stem.
std::string stem_of(const std::string& token)
{
    if (util::char_len(token) < 4 ||
        std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return util::left(token, 5);
}

std::set<std::string> stems(const std::string& s)
{
    std::set<std::string> out;
    for (const std::string& t : tokens(norm(s)))
        if (std::string stem = stem_of(t); !stem.empty())
            out.insert(std::move(stem));
    return out;
}

// Tells how far the corpus bears out a quote: "exact" for a substring, "fuzzy" when enough of its
// words occur, otherwise "no". `hay_norm` must already be normalised. `hay_tokens` are its words,
// passed to save splitting it for each quote; with null the function splits it itself.
std::string quote_match(const std::string& quote, const std::string& hay_norm,
                        const std::set<std::string>* hay_tokens)
{
    QString q = util::qs(norm(quote));
    const auto edge = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('.') || c == QLatin1Char('"') ||
               c == QLatin1Char('\'') || c.unicode() == 0x2026;
    };
    while (!q.isEmpty() && edge(q.front()))
        q.remove(0, 1);
    while (!q.isEmpty() && edge(q.back()))
        q.chop(1);
    // So short a remainder would occur almost anywhere and prove nothing, so "м." is "no" even
    // when the text has it.
    if (q.size() < 3)
        return "no";
    const std::string needle = util::ss(q);
    if (hay_norm.find(needle) != std::string::npos)
        return "exact";
    std::vector<std::string> words;
    for (std::string& t : tokens(needle))
        if (util::char_len(t) > 1)
            words.push_back(std::move(t));
    if (words.empty())
        return "no";
    std::set<std::string> own;
    if (!hay_tokens) {
        for (std::string& t : tokens(hay_norm))
            own.insert(std::move(t));
        hay_tokens = &own;
    }
    const auto present = std::count_if(words.begin(), words.end(),
                                       [&](const std::string& w) { return hay_tokens->count(w) > 0; });
    // Both conditions must hold: of 7 words at least 6 must occur (0.85 × 7 = 5.95), and a quote
    // of one or two words can only be exact. Word order and distance play no part.
    return present >= 3 && static_cast<double>(present) >= 0.85 * static_cast<double>(words.size()) ? "fuzzy"
                                                                                                    : "no";
}

// Picks the documentation for a batch: all of it when it fits the budget, otherwise the windows
// most like the items. These are ranked by score, taken greedily and then written in document
// order, so the text still reads on. With no usable window the beginning of the full text is
// returned.
std::string relevant_text(const std::vector<docs::DocumentRecord>& documents, const std::vector<Json>& part,
                          std::size_t budget)
{
    const std::string full = docs::build_ai_input(documents);
    if (util::char_len(full) <= budget)
        return full;

    std::vector<Window> windows = windows_of(documents);
    std::vector<std::set<std::string>> item_stems;
    for (const Json& item : part) {
        auto s = stems(util::text_of(util::field(item, "description")));
        // Items without a usable stem are skipped, which also keeps the stem count from being a
        // zero divisor below.
        if (!s.empty())
            item_stems.push_back(std::move(s));
    }
    std::vector<double> score(windows.size(), 0);
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const std::set<std::string> ws = stems(windows[w].text);
        double sum = 0;
        for (const auto& is : item_stems) {
            const auto shared =
                std::count_if(is.begin(), is.end(), [&](const std::string& s) { return ws.count(s) > 0; });
            sum += static_cast<double>(shared) / static_cast<double>(is.size());
        }
        const std::string low = util::lower(windows[w].text);
        const auto general =
            std::count_if(GENERAL_WORDS.begin(), GENERAL_WORDS.end(),
                          [&](const std::string& g) { return low.find(g) != std::string::npos; });
        // An item with 3 of its 4 stems in the window gives 7.5 and two general words add 1.2,
        // making 8.7. All thirteen general words together give 7.8, less than the 10 of one fully
        // matched item.
        score[w] = 10 * sum + 0.6 * static_cast<double>(general);
    }
    std::vector<std::size_t> order(windows.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return score[a] > score[b]; });

    std::vector<bool> chosen(windows.size(), false);
    std::size_t total = 0;
    bool any = false;
    for (const std::size_t w : order) {
        // Scores only fall along this order, so the first window without one ends the search. It
        // also ends once 97% of the budget is used: 97000 of 100000 characters, for example.
        if (score[w] <= 0 || static_cast<double>(total) >= 0.97 * static_cast<double>(budget))
            break;
        // The following window goes along whatever its score, so a passage that runs over the cut
        // is not lost. One that would exceed the budget is passed over, and a smaller one later
        // may still fit.
        for (const std::size_t c : {w, w + 1}) {
            if (c >= windows.size() || chosen[c] || total + windows[c].chars > budget)
                continue;
            chosen[c] = true;
            total += windows[c].chars;
            any = true;
        }
    }
    if (!any)
        return util::left(full, budget);
    std::vector<std::string> out;
    std::optional<std::size_t> last_doc;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        if (!chosen[w])
            continue;
        if (last_doc != windows[w].doc)
            out.push_back("===== ДОКУМЕНТ: " + windows[w].title + " =====");
        last_doc = windows[w].doc;
        out.push_back(windows[w].text);
    }
    return util::join(out, "\n");
}

// Identifies the list by description and quantity in the given order; order counts because results
// are stored by index. Only the first 120 characters of a description take part.
std::string items_hash(const std::vector<Json>& items)
{
    std::vector<std::string> parts;
    for (const Json& item : items)
        parts.push_back(util::left(util::text_of(util::field(item, "description")), 120) + "#" +
                        quantity_key(util::field(item, "quantity")));
    return sha1_hex(util::join(parts, "|"), 16);
}

std::string docs_hash(const std::vector<docs::DocumentRecord>& documents)
{
    // Order-independent: the same documents give the same key whichever list they come from.
    std::vector<std::string> parts;
    // Documents without text are left out, so adding one leaves the stored result valid. The
    // separators keep neighbouring fields apart: without them "ab" with "c" and "a" with "bc"
    // would look the same.
    for (const auto& d : documents)
        if (!blank(d.text))
            parts.push_back(d.doc_id + "\x1f" + d.title + "\x1f" + d.text);
    std::sort(parts.begin(), parts.end());
    return sha1_hex(util::join(parts, "\x1e"), 16);
}

// Order of choice: the caller's model, the stored setting, the cheap model. A value of blanks only
// counts as not given.
std::string req_model(const std::string& given)
{
    if (!blank(given))
        return given;
    const std::string stored = util::trim(settings_table::get(usage::ai_cfg(), usage::keys::REQ_MODEL));
    return stored.empty() ? usage::get_cheap_model() : stored;
}

// Judged by name alone: a model whose name lacks "non-reasoning" counts as reasoning, so an
// unknown name gets one item per request unless a batch size is given.
bool is_reasoning(const std::string& model)
{
    return util::lower(model).find("non-reasoning") == std::string::npos;
}

namespace {

// The documentation's text as one normalised corpus and its words, for checking the quotes;
// too little text is the ordinary error.
struct Corpus
{
    std::string text;
    std::set<std::string> tokens;
};

Corpus corpus_of(const std::vector<docs::DocumentRecord>& documents)
{
    // Counts the texts without the headings added below, so long titles cannot lift near-empty
    // documents over the minimum.
    std::size_t text_chars = 0;
    std::vector<std::string> parts;
    for (const auto& d : documents) {
        if (blank(d.text))
            continue;
        text_chars += util::char_len(d.text);
        parts.push_back("===== " + d.title + " =====\n" + d.text);
    }
    if (parts.empty() || text_chars < MIN_DOC_CHARS)
        throw util::Error(NO_DOC_TEXT_MESSAGE);
    Corpus c;
    c.text = norm(util::join(parts, "\n"));
    for (std::string& t : tokens(c.text))
        c.tokens.insert(std::move(t));
    return c;
}

// The entries kept from the previous result (found or not found there) and the batches of item
// indices still to ask for: a batch goes when any of its items is to be done.
std::vector<std::vector<int>> chunks_to_run(int n, int batch, const ExtractOptions& options,
                                            std::vector<Json>& entries)
{
    if (options.previous) {
        const Json& prev = util::list(*options.previous, "items");
        // Old entries are matched by position, so a previous list of another length is ignored
        // whole. Failed ones are not taken over and stay null.
        if (prev.size() == entries.size())
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (const std::string st = status_of(prev[i]); st == "ok" || st == "not_found")
                    entries[i] = prev[i];
    }
    std::set<int> todo;
    if (options.only_indices) {
        for (const int i : *options.only_indices)
            if (i >= 0 && i < n)
                todo.insert(i);
    } else {
        for (int i = 0; i < n; ++i)
            todo.insert(i);
    }
    // A position named by the caller is still not asked again once it has an answer, and
    // "not_found" counts as an answer.
    for (auto it = todo.begin(); it != todo.end();) {
        const std::string st = status_of(entries[static_cast<std::size_t>(*it)]);
        it = (st == "ok" || st == "not_found") ? todo.erase(it) : std::next(it);
    }
    std::vector<std::vector<int>> chunks;
    // Batches start at fixed multiples of `batch`, whatever is to be done, so a repeat with the
    // same size forms the same batches and meets their cache keys. Seven items in threes give 0–2,
    // 3–5 and 6; if only 4 is to be done, 3–5 goes as a whole. `batch` must be at least 1, or the
    // loop would not advance.
    for (int start = 0; start < n; start += batch) {
        std::vector<int> idx;
        for (int i = start; i < std::min(n, start + batch); ++i)
            idx.push_back(i);
        if (std::any_of(idx.begin(), idx.end(), [&](int i) { return todo.count(i) > 0; }))
            chunks.push_back(std::move(idx));
    }
    return chunks;
}

// What the batches' run gives besides the entries.
struct ChunksOutcome
{
    double cost = 0;
    int cached = 0;
    Json reports = Json::array();
};

// The batches over the pool, each answer's entries put in place (a failed batch marks its items
// failed with the reason), with progress per finished batch.
ChunksOutcome run_chunks(const Run& run, const std::vector<std::vector<int>>& chunks, int workers,
                         std::vector<Json>& entries)
{
    const util::Job& job = run.options.job;
    const std::string total = std::to_string(chunks.size());
    job.report(0, "Вимоги з ТЗ: 0/" + total + " фрагментів…");
    ChunksOutcome out;
    int finished = 0;
    int failed_chunks = 0;
    pool::map(
        chunks.size(), std::max(1, std::min<int>(workers, static_cast<int>(chunks.size()))),
        [&](std::size_t c) {
            // Turns an exception into an ordinary report, so the failure reaches only the items of
            // this batch, together with its text.
            try {
                return run_chunk(run, chunks[c]);
            } catch (const std::exception& e) {
                ChunkReport failed;
                failed.idx = chunks[c];
                failed.tries = 1;
                failed.error = e.what();
                return failed;
            }
        },
        // Told to wind down, no further fragment is asked; its items end failed "не запущено",
        // for «Повторити невдалі».
        {.no_more = [&job] { return job.is_winding_down(); }},
        [&](std::size_t, ChunkReport& r) {
            // Totals and entries are changed here without a lock, which relies on this callback
            // not running for two results at once.
            out.reports.push_back(r.to_json());
            out.cost += r.cost;
            if (r.cached)
                ++out.cached;
            if (r.data) {
                for (const int i : r.idx) {
                    Json entry = empty_entry(i);
                    // The answer is searched by index instead of being read by position, as it may
                    // come in another order. When an index repeats, the first entry wins; when one
                    // is missing, the empty entry stays and becomes "not_found". An index outside
                    // this batch is ignored.
                    for (const Json& returned : *r.data) {
                        const auto index = util::to_number(util::field(returned, "index"));
                        if (returned.is_object() && index && *index == i) {
                            entry = clean_entry(returned, i);
                            break;
                        }
                    }
                    entry["status"] = util::flag(entry, "found_in_doc") ? "ok" : "not_found";
                    entries[static_cast<std::size_t>(i)] = std::move(entry);
                }
            } else {
                ++failed_chunks;
                for (const int i : r.idx) {
                    Json entry = empty_entry(i);
                    entry["status"] = "failed";
                    entry["error"] = r.error.empty() ? std::string("помилка") : r.error;
                    entries[static_cast<std::size_t>(i)] = std::move(entry);
                }
            }
            ++finished;
            std::string msg = "Вимоги з ТЗ: " + std::to_string(finished) + "/" + total + " фрагментів";
            if (failed_chunks > 0)
                msg += ", невдалих " + std::to_string(failed_chunks);
            job.report(static_cast<int>(100 * finished / std::max<std::size_t>(1, chunks.size())), msg);
        });
    return out;
}

// The entries in item order, every quote checked against the corpus, with the counts the status
// line reads; an item never run is failed "не запущено".
Json finished_items(std::vector<Json>& entries, const Corpus& corpus, Json& failed_indices, Json& stats)
{
    std::map<std::string, int> counts{{"exact", 0}, {"fuzzy", 0}, {"no", 0}};
    int found = 0;
    std::size_t requirement_count = 0;
    Json out_items = Json::array();
    const int n = static_cast<int>(entries.size());
    for (int i = 0; i < n; ++i) {
        Json e = std::move(entries[static_cast<std::size_t>(i)]);
        // Still null means that no report reached this item, for instance because the job was
        // winding down or its batch was not among those to run.
        if (!e.is_object()) {
            e = empty_entry(i);
            e["status"] = "failed";
            e["error"] = "не запущено";
        }
        // Entries kept from a previous result arrive as they were, without passing clean_entry, so
        // the fields read below are supplied here.
        if (!e.contains("requirements") || !e["requirements"].is_array())
            e["requirements"] = Json::array();
        if (!e.contains("found_in_doc"))
            e["found_in_doc"] = false;
        for (Json& req : e["requirements"]) {
            if (!req.is_object())
                continue;
            const std::string verdict =
                quote_match(util::text_of(util::field(req, "quote")), corpus.text, &corpus.tokens);
            req["quote_check"] = verdict;
            ++counts[verdict];
        }
        requirement_count += e["requirements"].size();
        const std::string st = status_of(e);
        if (st == "ok")
            ++found;
        if (st == "failed")
            failed_indices.push_back(i);
        out_items.push_back(std::move(e));
    }
    stats = Json{{"items", n},
                 {"found", found},
                 {"requirements", requirement_count},
                 {"quote_exact", counts["exact"]},
                 {"quote_fuzzy", counts["fuzzy"]},
                 {"quote_missing", counts["no"]},
                 {"failed", failed_indices.size()}};
    return out_items;
}

} // namespace

// Serves a stored full result or makes a new one: check the documents, choose the batches, run
// them, verify the quotes, store. A failed batch does not throw; its items come back in
// `failed_indices` with `partial` set, and passing that result as `previous` asks only for what is
// lacking.
Json extract_requirements(const std::vector<Json>& items, const std::vector<docs::DocumentRecord>& documents,
                          const ExtractOptions& options)
{
    const auto started = std::chrono::steady_clock::now();
    const std::string model = req_model(options.model);
    // By default a reasoning model gets one item per request and the others REQ_CHUNK_ITEMS. A
    // given batch size wins, with zero or less becoming 1, and size 1 raises the workers to at
    // least six.
    const int batch = std::max(1, options.batch.value_or(is_reasoning(model) ? 1 : REQ_CHUNK_ITEMS));
    int workers = options.workers;
    if (batch == 1)
        workers = std::max(workers, REASONING_WORKERS);
    const std::string& key = options.tender_key;

    // The stored result belongs to these items and this documentation: new documents give a new
    // extraction, an unchanged tender is served without any call.
    const std::string result_key = key + ":" + items_hash(items) + ":" + docs_hash(documents);
    if (!key.empty() && options.use_cache && !options.only_indices) {
        const auto stored = storage::cache_get(TABLE, KEY_COL, result_key);
        // A partial result is stored but not served, so the next call tries the failed items again
        // while answered batches come from their own rows.
        if (stored && stored->is_object() && !util::flag(*stored, "partial"))
            return *stored;
    }

    // Built before anything is sent, so documents with too little text cost no call.
    const Corpus corpus = corpus_of(documents);
    Run run{items, documents, options,
            model, {},        options.call ? options.call : StreamCall(ai::grok_structured_stream)};
    if (options.tender.is_object())
        run.head = "Тендер " + util::text_of(util::field(options.tender, "tenderID")) + ": " +
                   util::text_of(util::field(options.tender, "title")) + "\n";

    std::vector<Json> entries(items.size(), nullptr);
    const auto chunks = chunks_to_run(static_cast<int>(items.size()), batch, options, entries);
    const ChunksOutcome ran = run_chunks(run, chunks, workers, entries);

    Json failed_indices = Json::array();
    Json stats;
    Json out_items = finished_items(entries, corpus, failed_indices, stats);
    stats["chunks"] = chunks.size();
    stats["chunks_cached"] = ran.cached;
    // The cost adds up over repeats, while `seconds` covers only this call: 0.30 before and 0.05
    // now give 0.35.
    const double previous_cost =
        options.previous ? util::to_number(util::field(*options.previous, "cost_usd")).value_or(0) : 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Json result{{"items", out_items},
                {"cost_usd", ran.cost + previous_cost},
                {"created", util::local_time_text("yyyy-MM-dd HH:mm")},
                {"model", model},
                {"partial", !failed_indices.empty()},
                {"failed_indices", failed_indices},
                {"chunks", ran.reports},
                {"seconds", std::round(seconds * 10) / 10},
                {"stats", stats}};
    // A repeat for the same items and documents writes under the same key, so its result replaces
    // the earlier partial one. This happens even when `use_cache` is off, as that option governs
    // only the reading of this row.
    if (!key.empty())
        storage::cache_put(TABLE, KEY_COL, result_key, result);
    return result;
}

std::string requirements_status_text(const Json& result)
{
    const Json& stats = util::field(result, "stats");
    const auto count = [&](const char* k) { return util::text_of(util::field(stats, k), "0"); };
    std::string s = "Вимоги з ТЗ: позицій знайдено " + count("found") + "/" + count("items") + ", вимог " +
                    count("requirements") + ", цитат не знайдено в тексті: " + count("quote_missing");
    std::vector<std::string> failed;
    // A set names a reason shared by many items only once.
    std::set<std::string> errors;
    for (const Json& e : util::list(result, "items")) {
        if (status_of(e) != "failed")
            continue;
        const auto index = util::to_number(util::field(e, "index"));
        // Positions are shown counting from 1, so index 0 reads as 1.
        failed.push_back(std::to_string(static_cast<long long>(index.value_or(0)) + 1));
        errors.insert(util::text_of(util::field(e, "error")));
    }
    if (!failed.empty())
        s += " • НЕ ВДАЛОСЯ для " + std::to_string(failed.size()) + " поз. (" + util::join(failed, ", ") +
             "): " +
             util::left(util::join(std::vector<std::string>(errors.begin(), errors.end()), "; "), 200) +
             " — натисніть «Повторити невдалі»";
    return s;
}

// A short summary of one item, such as "model: X or equivalent; resolution: 4 MP [critical]". An
// item without requirements gives an empty string even if a model is named.
std::string req_brief(const Json& item_requirements, std::size_t max_n)
{
    const Json& reqs = util::list(item_requirements, "requirements");
    if (reqs.empty())
        return {};
    std::vector<std::string> parts;
    const std::string model = util::text_of(util::field(item_requirements, "model_required"));
    if (!model.empty())
        parts.push_back("model: " + model +
                        (util::flag(item_requirements, "equivalent_allowed", true) ? " or equivalent"
                                                                                   : " (NO equivalent)"));
    // `max_n` limits the requirements looked at, not those written: warranty, delivery and other
    // kinds use up places too. With `max_n` 3 and a warranty in second place, two are written.
    for (std::size_t i = 0; i < reqs.size() && i < max_n; ++i) {
        const std::string kind = util::text_of(util::field(reqs[i], "kind"));
        if (kind != "spec" && kind != "model" && kind != "cert")
            continue;
        parts.push_back(util::text_of(util::field(reqs[i], "param")) + ": " +
                        util::text_of(util::field(reqs[i], "value")) +
                        (util::flag(reqs[i], "critical") ? " [critical]" : ""));
    }
    return util::left(util::join(parts, "; "), 900);
}

} // namespace compliance
