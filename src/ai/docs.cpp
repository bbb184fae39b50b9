// Listing, download and storage of a tender's documents.
#include "ai/docs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QThreadPool>

#include "core/config.h"
#include "core/reasons.h"
#include "core/net.h"
#include "core/pool.h"
#include "core/prozorro.h"
#include "core/storage.h"

namespace docs {

namespace fs = std::filesystem;

namespace {

constexpr int DOWNLOAD_WORKERS = 4;
constexpr double DOWNLOAD_TIMEOUT_S = 90;
constexpr std::size_t SAFE_NAME_CHARS = 120;
// File systems take names of at most 255 bytes; the temporary name adds ".part".
constexpr std::size_t SAFE_NAME_BYTES = 250;

std::atomic<double> g_download_deadline{DOWNLOAD_DEADLINE_S};

std::string doc_field(const Json& d, const char* key)
{
    return util::str(util::field(d, key));
}

// The extension of a lower-cased title: "." + 2..5 of [a-z0-9] at its end, else "".
std::string title_ext(const std::string& lower_title)
{
    const std::size_t dot = lower_title.rfind('.');
    if (dot == std::string::npos)
        return {};
    const std::string ext = lower_title.substr(dot + 1);
    if (ext.size() < 2 || ext.size() > 5)
        return {};
    for (const char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return {};
    return ext;
}

// A title trimmed, lower-cased and without its extension: what same-title twins share.
std::string title_stem(const std::string& title)
{
    std::string s = util::lower(util::trim(title));
    const std::string ext = title_ext(s);
    if (!ext.empty())
        s.resize(s.size() - ext.size() - 1);
    return s;
}

int pref(const std::string& ext)
{
    const auto it = FORMAT_PREF.find(ext);
    return it == FORMAT_PREF.end() ? 9 : it->second;
}

std::string md5_hex(const std::string& s)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

bool is_signature(const Json& d)
{
    const std::string format = util::lower(doc_field(d, "format"));
    for (const std::string& f : SKIP_FORMATS)
        if (format.find(f) != std::string::npos)
            return true;
    const std::string title = util::lower(doc_field(d, "title"));
    for (const char* end : {".p7s", ".asice", ".sig"}) {
        const std::string e = end;
        if (title.size() >= e.size() && title.compare(title.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    return false;
}

bool supersedes(const std::string& rest)
{
    for (const char* mark : {"змін", "редакц", "нов"})
        if (rest.find(mark) != std::string::npos)
            return true;
    return false;
}

DocumentRecord record_of(const storage::Row& row)
{
    DocumentRecord r;
    r.tender_key = util::str(row["tender_key"]);
    r.doc_id = util::str(row["doc_id"]);
    r.title = util::str(row["title"]);
    r.url = util::str(row["url"]);
    r.fmt = util::str(row["fmt"]);
    r.path = util::str(row["path"]);
    r.chars = row["chars"].is_number() ? row["chars"].get<long long>() : 0;
    r.text = util::str(row["text"]);
    r.status = util::str(row["status"]);
    r.ts = row["ts"].is_number() ? row["ts"].get<double>() : 0;
    r.documentOf = util::str(row["documentOf"]);
    return r;
}

void store_record(const DocumentRecord& r)
{
    storage::execute(
        "INSERT OR REPLACE INTO docs(tender_key, doc_id, title, url, fmt, path, chars, text, status, "
        "ts, documentOf) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {r.tender_key, r.doc_id, r.title, r.url, r.fmt, r.path, r.chars, r.text, r.status, r.ts,
         r.documentOf});
}

// The file is written under a temporary name and renamed into place, so a failed write never
// leaves half a document under the real name.
void write_file(const fs::path& path, const std::string& body)
{
    fs::path tmp = path;
    tmp += ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw util::Error("не вдалося записати файл " + path.filename().string());
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            throw util::Error("не вдалося записати файл " + path.filename().string());
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw util::Error("не вдалося записати файл " + path.filename().string());
    }
}

// The row of a listed document before its download: what the listing says and where its file goes.
DocumentRecord new_record(const std::string& key, const DocumentEntry& e, const fs::path& folder)
{
    DocumentRecord r;
    r.tender_key = key;
    r.doc_id = e.id;
    r.title = e.title;
    r.url = e.url;
    r.fmt = e.ext;
    r.documentOf = e.documentOf;
    const fs::path path = folder / safe_name(util::left(e.id, 8) + "_" + e.title);
    r.path = path.string();
    return r;
}

void record_failure(DocumentRecord& r, const std::exception& e)
{
    r.text.clear();
    r.status = "error: " + util::left(e.what(), 150);
}

// The last fields of a row, once its text is read or its download failed.
void finish_record(DocumentRecord& r)
{
    r.chars = static_cast<long long>(util::char_len(r.text));
    r.ts = util::now_ts();
}

// The document's bytes, or nothing when the download failed (the row then says why).
std::optional<std::string> fetch_body(const DocumentEntry& e, const std::function<bool()>& cancelled,
                                      DocumentRecord& r)
{
    try {
        std::string body;
        bool too_big = false;
        net::Request req = net::get_request(e.url, {}, DOWNLOAD_TIMEOUT_S);
        // The idle time-out alone lets a server that sends a byte now and then hold a document
        // for ever: the whole download has a deadline too.
        const double deadline = g_download_deadline.load();
        req.total_timeout = deadline;
        req.cancelled = cancelled;
        req.on_data = [&](const std::string& piece) {
            body += piece;
            if (body.size() > MAX_FILE_BYTES) {
                too_big = true;
                return false;
            }
            return true;
        };
        net::Response resp;
        try {
            resp = net::http().send(req);
        } catch (const net::TransportError& ex) {
            if (ex.deadline())
                throw util::Error("завантаження не завершилося за " + util::num_general(deadline) + " с");
            throw;
        }
        if (resp.status != 200)
            throw util::Error("HTTP " + std::to_string(resp.status));
        if (too_big)
            throw util::Error("файл > " + std::to_string(MAX_FILE_MB) + " МБ");
        return body;
    } catch (const util::SearchCancelled&) {
        throw;
    } catch (const std::exception& ex) {
        record_failure(r, ex);
        return std::nullopt;
    }
}

// Writes the downloaded file into its place and reads its text into the row.
void read_document(DocumentRecord& r, const std::string& body, const std::function<bool()>& cancelled)
{
    try {
        write_file(r.path, body);
        const TextExtract x = extract_text(body, r.fmt, 0, cancelled);
        r.text = x.text;
        r.status = x.status;
    } catch (const util::SearchCancelled&) {
        throw;
    } catch (const std::exception& ex) {
        record_failure(r, ex);
    }
}

} // namespace

Json to_json(const DocumentRecord& r)
{
    return {{"tender_key", r.tender_key},
            {"doc_id", r.doc_id},
            {"title", r.title},
            {"url", r.url},
            {"fmt", r.fmt},
            {"path", r.path},
            {"chars", r.chars},
            {"text", r.text},
            {"status", r.status},
            {"ts", r.ts},
            {"documentOf", r.documentOf}};
}

std::string format_of(const std::string& title, const std::string& mime)
{
    const std::string ext = title_ext(util::lower(title));
    if (!ext.empty())
        return ext;
    const std::string m = util::lower(mime);
    static const std::vector<std::pair<const char*, const char*>> fragments = {{"wordprocessingml", "docx"},
                                                                               {"spreadsheetml", "xlsx"},
                                                                               {"pdf", "pdf"},
                                                                               {"msword", "doc"},
                                                                               {"ms-excel", "xls"},
                                                                               {"zip", "zip"},
                                                                               {"rtf", "rtf"},
                                                                               {"text/plain", "txt"},
                                                                               {"html", "html"}};
    for (const auto& [fragment, word] : fragments)
        if (m.find(fragment) != std::string::npos)
            return word;
    return "bin";
}

int priority(const std::string& title)
{
    const std::string t = util::lower(title);
    const auto has = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(),
                           [&](const char* w) { return t.find(w) != std::string::npos; });
    };
    if (has({"тд", "тендерн", "документац"}))
        return 0;
    if (has({"технічн", "т.з", "специфікац", "медико", "вимог"}) || util::re_search(t, R"(тз(?![\w]))"))
        return 1;
    if (has({"додаток"}))
        return 2;
    if (has({"догов"}))
        return 3;
    if (has({"змін", "протокол"}) || util::re_search(t, "роз.яснен"))
        return 4;
    return 5;
}

std::vector<DocumentEntry> list_documents(const Json& tender)
{
    // Latest edition per identity (id, else URL), identities in the order first met.
    std::vector<std::string> order;
    std::map<std::string, Json> latest;
    for (const Json& d : util::list(tender, "documents")) {
        if (!d.is_object() || is_signature(d) || doc_field(d, "url").empty())
            continue;
        std::string identity = doc_field(d, "id");
        if (identity.empty())
            identity = doc_field(d, "url");
        const auto it = latest.find(identity);
        if (it == latest.end()) {
            order.push_back(identity);
            latest.emplace(identity, d);
        } else if (doc_field(d, "dateModified") > doc_field(it->second, "dateModified")) {
            it->second = d;
        }
    }

    // Same-title twins: the newer to the minute wins, then the preferred format.
    std::vector<std::string> stems;
    std::map<std::string, Json> by_stem;
    for (const std::string& identity : order) {
        const Json& d = latest[identity];
        const std::string stem = title_stem(doc_field(d, "title"));
        const auto it = by_stem.find(stem);
        if (it == by_stem.end()) {
            stems.push_back(stem);
            by_stem.emplace(stem, d);
            continue;
        }
        const std::string mine = doc_field(d, "dateModified").substr(0, 16);
        const std::string held = doc_field(it->second, "dateModified").substr(0, 16);
        if (mine > held || (mine == held && pref(format_of(doc_field(d, "title"), doc_field(d, "format"))) <
                                                pref(format_of(doc_field(it->second, "title"),
                                                               doc_field(it->second, "format")))))
            it->second = d;
    }

    // Superseded editions: «… зі змінами», «… нова редакція» replace their base document.
    std::vector<Json> kept;
    for (const std::string& stem : stems) {
        const bool superseded = std::any_of(stems.begin(), stems.end(), [&](const std::string& other) {
            return other != stem && other.size() > stem.size() && other.compare(0, stem.size(), stem) == 0 &&
                   supersedes(other.substr(stem.size()));
        });
        if (!superseded)
            kept.push_back(by_stem[stem]);
    }

    std::vector<DocumentEntry> entries;
    for (const Json& d : kept) {
        DocumentEntry e;
        e.url = doc_field(d, "url");
        e.id = doc_field(d, "id");
        if (e.id.empty())
            e.id = md5_hex(e.url);
        e.title = doc_field(d, "title");
        if (e.title.empty())
            e.title = "документ";
        e.ext = format_of(e.title, doc_field(d, "format"));
        e.documentOf = doc_field(d, "documentOf");
        if (e.documentOf.empty())
            e.documentOf = "tender";
        e.dateModified = doc_field(d, "dateModified");
        entries.push_back(std::move(e));
    }
    // Each title ranked once, not at every comparison of the sort.
    std::vector<std::pair<int, DocumentEntry>> ranked;
    ranked.reserve(entries.size());
    for (DocumentEntry& e : entries) {
        const int rank = priority(e.title);
        ranked.emplace_back(rank, std::move(e));
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.title < b.second.title;
    });
    if (ranked.size() > MAX_DOCS)
        ranked.resize(MAX_DOCS);
    entries.clear();
    for (auto& [rank, e] : ranked)
        entries.push_back(std::move(e));
    return entries;
}

std::string safe_name(const std::string& name)
{
    // A name from a document title or an archive must never become a path, a hidden or a
    // special name: control characters go, the characters no file system takes and every blank
    // (no-break and other Unicode spaces too) become "_".
    static const QRegularExpression control(
        QStringLiteral(R"([\x{0}-\x{8}\x{e}-\x{1f}\x{7f}-\x{84}\x{86}-\x{9f}])"));
    static const QRegularExpression unsafe(QStringLiteral(R"([\\/:*?"<>|\s]+)"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QString s = util::qs(name);
    s.remove(control);
    s.replace(unsafe, QStringLiteral("_"));
    // Whole characters only (an emoji is two UTF-16 units), within what a file system takes.
    const QList<uint> chars = s.toUcs4();
    if (static_cast<std::size_t>(chars.size()) > SAFE_NAME_CHARS)
        s = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()),
                              static_cast<qsizetype>(SAFE_NAME_CHARS));
    std::string out = util::utf8_cut(util::ss(s), SAFE_NAME_BYTES);
    if (out.empty() || out.find_first_not_of('.') == std::string::npos)
        out = "_" + out;
    return out;
}

void set_download_deadline(double seconds)
{
    g_download_deadline = seconds;
}

std::string tender_folder(const Json& tender)
{
    std::string name = prozorro::tender_key(tender);
    const std::string tid = util::str(util::field(tender, "tenderID"));
    if (!tid.empty())
        name = tid;
    return (fs::path(config::DOCS_DIR) / safe_name(name)).string();
}

std::vector<DocumentRecord> download_and_extract(const Json& tender, const util::Job& job, bool force)
{
    const std::string key = prozorro::tender_key(tender);
    const std::vector<DocumentEntry> entries = list_documents(tender);
    const fs::path folder = tender_folder(tender);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw util::Error("Не вдалося створити теку документів " + folder.string() + ": " + reasons::of(ec));

    // Only the address and the status decide; the texts are read for the rows that are reused.
    std::map<std::string, std::pair<std::string, std::string>> stored; // doc_id → (url, status)
    if (!force)
        for (const storage::Row& row :
             storage::query("SELECT doc_id, url, status FROM docs WHERE tender_key=?", {key}))
            stored.emplace(util::str(row["doc_id"]),
                           std::make_pair(util::str(row["url"]), util::str(row["status"])));

    const std::size_t listed = entries.size();
    std::map<std::string, DocumentRecord> done; // by doc_id
    std::vector<const DocumentEntry*> to_fetch;
    for (const DocumentEntry& e : entries) {
        const auto it = stored.find(e.id);
        if (it != stored.end() && status_ok(it->second.second) && it->second.first == e.url) {
            const auto rows =
                storage::query("SELECT * FROM docs WHERE tender_key=? AND doc_id=?", {key, e.id});
            if (!rows.empty()) {
                done.emplace(e.id, record_of(rows.front()));
                continue;
            }
        }
        to_fetch.push_back(&e);
    }
    const auto percent = [&](std::size_t n) {
        return static_cast<int>(100 * n / std::max<std::size_t>(1, listed));
    };
    job.report(percent(done.size()),
               "Завантаження документів: " + std::to_string(done.size()) + "/" + std::to_string(listed));

    const std::function<bool()> cancelled = [&job] { return job.is_cancelled(); };
    // The downloads only fetch: each document's file is written and its text read by the readers
    // while the next downloads go on, and the calling thread stores the rows read so far in one
    // transaction whenever it wakes. A download waits for a free reader before it takes the next
    // document, so no more bodies wait in memory than there are readers.
    struct Read
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<DocumentRecord> rows; // read, not stored yet
        std::size_t reading = 0;
    } read;
    // A row read (or failed), or none when a cancel stopped its reading.
    const auto hand_over = [&read](std::optional<DocumentRecord> r, bool was_reading) {
        std::lock_guard lock(read.mutex);
        if (was_reading)
            --read.reading;
        if (r)
            read.rows.push_back(std::move(*r));
        read.changed.notify_all();
    };
    // Declared after what its tasks use: going out of scope, it waits for them first.
    QThreadPool readers;
    readers.setMaxThreadCount(DOWNLOAD_WORKERS);
    // The first PDF read would load the PDF reader first: it is loaded while the downloads run.
    if (std::any_of(to_fetch.begin(), to_fetch.end(), [](const DocumentEntry* e) { return e->ext == "pdf"; }))
        readers.start([] { preload_pdf_reader(); });
    const auto store_read = [&] {
        std::vector<DocumentRecord> rows;
        {
            std::lock_guard lock(read.mutex);
            rows.swap(read.rows);
        }
        if (rows.empty())
            return;
        storage::Transaction tx;
        for (DocumentRecord& r : rows) {
            if (job.is_cancelled())
                break; // a result that arrives after the cancel is dropped
            store_record(r);
            const std::string title = r.title;
            const std::string id = r.doc_id;
            done.insert_or_assign(id, std::move(r));
            // Only a queued progress signal or a flag: nothing that waits for the store.
            job.report(percent(done.size()), "Документ " + std::to_string(done.size()) + "/" +
                                                 std::to_string(listed) + ": " + util::left(title, 60));
        }
        tx.commit();
    };
    try {
        pool::run(
            to_fetch.size(), DOWNLOAD_WORKERS,
            [&](std::size_t i) {
                DocumentRecord r = new_record(key, *to_fetch[i], folder);
                std::optional<std::string> body = fetch_body(*to_fetch[i], cancelled, r);
                if (!body) {
                    finish_record(r);
                    hand_over(std::move(r), false);
                    return;
                }
                {
                    std::unique_lock lock(read.mutex);
                    while (read.reading >= DOWNLOAD_WORKERS && !cancelled())
                        read.changed.wait_for(lock, std::chrono::milliseconds(50));
                    ++read.reading;
                }
                readers.start([&, r = std::move(r), body = std::move(*body)]() mutable {
                    try {
                        read_document(r, body, cancelled);
                    } catch (const util::SearchCancelled&) {
                        hand_over(std::nullopt, true);
                        return;
                    }
                    finish_record(r);
                    hand_over(std::move(r), true);
                });
            },
            {.cancelled = cancelled}, [&](std::size_t) { store_read(); });
        // The last documents are still being read.
        for (bool last = false; !last;) {
            {
                std::unique_lock lock(read.mutex);
                read.changed.wait(lock, [&read] { return !read.rows.empty() || read.reading == 0; });
                last = read.reading == 0;
            }
            store_read();
        }
    } catch (const util::SearchCancelled&) {
        // A cancel is no error here: the rows stored so far are returned.
    }

    // The rows are moved, not copied: a copy of every document's text would hold the caller
    // for as long as a download.
    std::vector<DocumentRecord> out;
    out.reserve(done.size());
    for (const DocumentEntry& e : entries) {
        const auto it = done.find(e.id);
        if (it != done.end())
            out.push_back(std::move(it->second));
    }
    if (!job.is_cancelled())
        job.report(100, "Документи оброблено");
    return out;
}

std::vector<DocumentRecord> stored_docs(const std::string& tender_key)
{
    std::vector<DocumentRecord> out;
    for (const storage::Row& row :
         storage::query("SELECT * FROM docs WHERE tender_key=? ORDER BY title", {tender_key}))
        out.push_back(record_of(row));
    return out;
}

} // namespace docs
