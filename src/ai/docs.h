#pragma once
// A tender's documentation as local files and plain text, and its analysis by the AI service.
//
// `list_documents` picks the current documents of a tender, its lots and items (signatures,
// superseded editions and same-title twins left out); `download_and_extract` fetches them four at
// a time into the tender's folder under config::DOCS_DIR, reads their text locally with
// `extract_text` (PDF, DOCX, XLSX, ZIP read recursively, plain text, HTML, old Word .doc and RTF)
// and stores one row per document in table `docs`. `ai_analyze_docs` sends the stored texts to the
// AI service once and keeps the answer in table `doc_analysis`; `items_for_estimate` turns its
// list of goods into estimate items with quantities.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util.h"

namespace docs {

inline constexpr int MAX_FILE_MB = 25;
inline constexpr std::size_t MAX_FILE_BYTES =
    std::size_t(MAX_FILE_MB) * 1048576;            // a download, an archive member
inline constexpr std::size_t MAX_DOCS = 20;        // documents kept per tender
inline constexpr double DOWNLOAD_DEADLINE_S = 300; // one document's whole download
inline constexpr std::size_t AI_MAX_CHARS = 90000; // AI input budget
// The text kept from one archive with everything nested in it, in UTF-8 bytes: members are
// bounded one by one, this bounds their sum.
inline constexpr std::size_t MAX_ARCHIVE_TEXT_BYTES = 8 * 1048576;
// The bytes one archive may inflate with everything nested in it (members, nested archives, the
// parts of Word and Excel files inside), for the same reason: an archive of a few kilobytes may
// hold archives of members just under the cap that inflate to gigabytes.
inline constexpr std::size_t MAX_ARCHIVE_INFLATED_BYTES = 256 * 1048576;
inline constexpr int MAX_PDF_PAGES = 300;
inline constexpr int MAX_SHEETS = 10;
// The cells one workbook may yield (their texts and records), in bytes: a shared string is copied
// into every cell that points to it, so a few kilobytes of workbook could give gigabytes of text.
inline constexpr std::size_t MAX_WORKBOOK_TEXT_BYTES = 8 * 1048576;
inline constexpr int MAX_SHEET_ROWS = 3000;
inline constexpr int MAX_ARCHIVE_NAMES = 30;
inline constexpr int MAX_ARCHIVE_DEPTH = 2;

inline const std::vector<std::string> SKIP_FORMATS = {"pkcs7", "p7s", "signature"};
// Preference between same-title twins; the lower value wins, any other format 9.
inline const std::map<std::string, int> FORMAT_PREF = {{"docx", 0}, {"xlsx", 1}, {"pdf", 2}, {"doc", 3},
                                                       {"rtf", 3},  {"txt", 3},  {"zip", 4}};

inline const std::string STATUS_OK = "ok";
inline const std::string STATUS_EMPTY = "empty (скан або порожній файл)";
// The start of the status of a file whose reader is not available, before the install hint.
inline const std::string STATUS_MISSING_LIB = "missing-lib: ";
// Whether a document's text is usable: "ok", or "ok (…)" when a reader said what it left out
// (a workbook read up to MAX_WORKBOOK_TEXT_BYTES).
bool status_ok(const std::string& status);

// One document of the listing (passed to the download, not stored).
struct DocumentEntry
{
    std::string id; // the document's id, else the MD5 (hex) of its URL
    std::string title;
    std::string url;
    std::string ext;        // format word: from the title's extension, else the MIME type, else "bin"
    std::string documentOf; // "tender", "lot" or "item"
    std::string dateModified;
};

// One row of table `docs`.
struct DocumentRecord
{
    std::string tender_key;
    std::string doc_id;
    std::string title;
    std::string url;
    std::string fmt;
    std::string path; // set even when no file was written
    long long chars = 0;
    std::string text;
    std::string status; // STATUS_OK, STATUS_EMPTY or a reason ("error: ...", "unsupported: .xls")
    double ts = 0;
    std::string documentOf;
};
Json to_json(const DocumentRecord& r);

struct TextExtract
{
    std::string text;
    std::string status;
};

// --- Listing ---

// The format word of a document: a title ending in "." + 2..5 of [a-z0-9], else a MIME fragment
// (wordprocessingml → docx, spreadsheetml → xlsx, pdf, msword → doc, ms-excel → xls, zip, rtf,
// text/plain → txt, html), else "bin".
std::string format_of(const std::string& title, const std::string& mime);
// Title priority 0 (tender documentation) .. 5 (anything else).
int priority(const std::string& title);
// At most MAX_DOCS current documents of the tender, its lots and items, in reading order.
std::vector<DocumentEntry> list_documents(const Json& tender);

// --- Files ---

// Control characters dropped, runs of \ / : * ? " < > | and white space (every Unicode blank)
// to one "_", cut to 120 characters and to 250 bytes (a temporary name adds ".part" within the
// 255 a file system takes) at whole characters; a name made of dots only is neutralised too,
// so the result is always one plain file name inside its folder.
std::string safe_name(const std::string& name);
// The tender's folder under config::DOCS_DIR (by its cleaned public id, else its cleaned key).
std::string tender_folder(const Json& tender);

// --- Text extraction ---

// Which of the PDF, DOCX and XLSX readers this build has ("pdf", "docx", "xlsx"); the PDF reader
// is loaded to tell.
std::map<std::string, bool> extractors_available();
// Why the reader of `fmt` ("pdf") is not available and what to do, the hint of a "missing-lib: "
// status: "модуль читання PDF (korvelin_pdf) не знайдено в папці програми — перевстановіть програму",
// or the module's file damaged, or a system library it needs named with its package.
std::string missing_reader_hint(const std::string& fmt);
// The text of one file's bytes; `ext` is the format word (any case), `depth` the archive nesting.
// Content wins over the name: "%PDF" is read as PDF, "PK" as an archive unless ext is an OOXML one.
// `cancelled` is checked between archive members and inflated chunks: util::SearchCancelled.
TextExtract extract_text(std::string_view data, const std::string& ext, int depth = 0,
                         const std::function<bool()>& cancelled = {});
// Loads the PDF reader (the module and the PDF library) now, in the calling thread, so that the
// first PDF read does not wait for it; a reader that cannot be loaded is left for that read to say.
void preload_pdf_reader();
// The scanners of old Word files and of RTF (raw bytes in, text out).
std::string doc_text(std::string_view data);
std::string rtf_text(std::string_view data);

// --- Download ---

// Lists, fetches (4 at a time, 64 KiB chunks, MAX_FILE_BYTES cap, each document within its
// deadline) and extracts the tender's documents and stores their rows; a row stored "ok" with the
// same URL is reused unless `force`. Returns the rows of the listed documents in listing order. A
// cancel returns what is stored.
std::vector<DocumentRecord> download_and_extract(const Json& tender, const util::Job& job = {},
                                                 bool force = false);
// The longest one document's download may take in all (DOWNLOAD_DEADLINE_S); tests shorten it.
void set_download_deadline(double seconds);
// Every stored row of a tender key, by title.
std::vector<DocumentRecord> stored_docs(const std::string& tender_key);

// --- AI analysis ---

// The schema of the analysis answer and the instruction sent with it.
extern const util::Lazy<Json> DOC_SCHEMA;
extern const std::string DOC_SYSTEM;
inline const std::string NO_TEXT_MESSAGE =
    "Немає тексту для аналізу: документи не завантажено або це скани без текстового шару.";

// The documentation input under a character budget: documents by priority, then longest first,
// each with its share and a header line.
std::string build_ai_input(const std::vector<DocumentRecord>& docs, std::size_t max_chars = AI_MAX_CHARS);
// Is a fast answer complete enough to keep.
bool docs_quality_ok(const Json& answer, const Json& tender, const std::string& input);
// Analyses the documentation and stores the result (a DocAnalysis map) under the tender key.
// `fast` absent: the AI setting "fast_docs" decides. Fails with NO_TEXT_MESSAGE before any call
// when there is too little text; AI client errors pass through unchanged.
Json ai_analyze_docs(const Json& tender, const std::vector<DocumentRecord>& docs,
                     std::optional<bool> fast = std::nullopt);
// The stored analysis; nothing for an empty key, a missing row or a row that does not parse.
std::optional<Json> get_doc_analysis(const std::string& tender_key);
// A short text of the analysis for other prompts.
std::string doc_analysis_brief(const Json& analysis);

// --- Estimate items ---

// Word-set similarity of two item names, 0..1 (a shared model code counts 0.5 extra).
double similar(const std::string& a, const std::string& b);
// One estimate item taken from the documentation.
Json estimate_item(const std::string& desc, double qty = 0, const std::string& unit = {},
                   const std::string& specs = {});
// Completes the items' quantities from the tender's own items (or with 1 "default").
std::vector<Json> fill_quantities(std::vector<Json> items, const Json& tender);
// The analysis's goods and works as estimate items with quantities.
std::vector<Json> items_for_estimate(const Json& analysis, const Json& tender = nullptr);

} // namespace docs
