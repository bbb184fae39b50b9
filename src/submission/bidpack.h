#pragma once
// The bid package of a tender: a checklist of every document and requirement its documentation
// asks for, each with a verbatim quote and a status the user keeps, and the typical certificates
// and letters filled with the company's details, written as DOCX files beside the checklist as an
// XLSX workbook in the tender's folder "Пакет подання". Nothing is sent or signed here: the files
// are drafts the user signs and uploads by hand.
//
// `build_checklist` makes the lines from the documentation analysis and the estimate's
// certificate and warranty requirements, keeping each saved line's status, note and file by its
// id and every line added by hand; `export_pack` writes the files and marks the lines.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/docs.h"
#include "core/util.h"
#include "search/profiles.h"

namespace bidpack {

// Statuses in the order of the page's selector, with their labels.
inline const std::vector<std::pair<std::string, std::string>> STATUS_LABELS = {
    {"todo", "☐ треба"}, {"draft", "✎ чернетка"}, {"ready", "✓ готово"}, {"na", "— не потрібно"}};
// Groups in order: required documents (and lines added by hand), qualification, participant
// requirements, the certificate and warranty requirements of the estimate's items.
inline const std::vector<std::string> GROUPS = {"Документи", "Кваліфікація", "Вимоги до учасника",
                                                "Сертифікати / технічні"};
inline const std::string DEFAULT_GROUP = "Документи";
inline const std::string PACK_FOLDER = "Пакет подання";
inline const std::string CHECKLIST_FILE = "Чек-лист подання.xlsx";
// The place of a missing company detail.
inline const std::string BLANK = "____________";

struct Template
{
    std::string key;
    std::string title;
    std::vector<std::string> fragments; // lower-case substrings that pick the template
    std::vector<std::string> body;      // lines with {field} placeholders
    // Longer words that begin with a fragment and do not pick the template: the staff's
    // "персонал" is no part of "персональних даних".
    std::vector<std::string> not_in = {};
};
// In the order of detection.
extern const std::vector<Template> TEMPLATES;

// One line of the checklist.
struct BidPackItem
{
    std::string id; // first 12 hex digits of the MD5 of the title's norm_key
    std::string group;
    std::string title;
    std::string quote;
    std::string doc;
    std::string template_key; // stored as "template"; empty when none fits
    std::string status = "todo";
    std::string note;
    std::string file;            // the DOCX written for the line's template
    bool manual = false;         // stored only when true
    Json extra = Json::object(); // stored keys beyond these, kept as stored
};
void to_json(Json& j, const BidPackItem& item);
void from_json(const Json& j, BidPackItem& item);

struct BidPack
{
    std::vector<BidPackItem> items;
    std::string updated; // local "%Y-%m-%d %H:%M" of the last save
    Json extra = Json::object();
};
void to_json(Json& j, const BidPack& pack);
void from_json(const Json& j, BidPack& pack);

// The label of a status; the raw status when it is not one of the four.
std::string status_label(const std::string& status);
// The id of a line with this title.
std::string item_id(const std::string& title);
// The key of the first template one of whose fragments the lower-cased text holds (not as the start
// of one of the template's `not_in` words); a fragment of several words is held with each word but
// the last followed by further letters too ("проєкт договору" in "проєкту договору"); empty if none.
std::string detect_template(const std::string& text);

// The checklist from the analysis (DocAnalysis, null when none), the documents for quotes, the
// stored estimate (null when none) and the pack saved before.
std::vector<BidPackItem> build_checklist(const Json& da, const std::vector<docs::DocumentRecord>& docs = {},
                                         const Json& est = nullptr, const std::optional<BidPack>& saved = {});
// Appends a hand-added line unless the pack has one with the same id; returns the pack.
BidPack& add_manual(BidPack& pack, const std::string& title, const std::string& group = DEFAULT_GROUP);

struct Progress
{
    int total = 0; // lines without status "na"
    int ready = 0;
    int draft = 0;
    int todo = 0;
    int pct = 0; // 100 × ready ÷ total, halves to the even neighbour
};
Progress progress(const std::vector<BidPackItem>& items);

// The stored pack; an empty one for an empty key or when nothing is stored.
BidPack load_pack(const std::string& key);
// Sets `updated` and stores the pack; nothing for an empty key.
void save_pack(const std::string& key, BidPack& pack);

// The 13 company fields of the templates as texts (the profile stored now when none is given).
std::map<std::string, std::string>
company_fields(const std::optional<profiles::CompanyProfile>& profile = {});
// Labels of the missing key details: "назва", "ЄДРПОУ", "адреса", "підписант", "IBAN".
std::vector<std::string> missing_company_fields(const std::optional<profiles::CompanyProfile>& profile = {});

struct FilledTemplate
{
    std::string title;
    std::string head; // lines joined by "\n"
    std::string body;
    std::string sign;
};
// Throws util::ValueError for a key that is not a template.
FilledTemplate fill_template(const std::string& key, const Json& tender = nullptr,
                             const std::optional<profiles::CompanyProfile>& profile = {});

// A file name: runs of \ / : * ? " < > | to one blank, trimmed, at most 80 characters.
std::string safe(const std::string& name);
// The bid package folder inside the tender's documents folder.
std::string pack_folder(const Json& tender);

// Writes one certificate (Times New Roman 12 pt) through a temporary file, replacing one there.
void write_docx(const FilledTemplate& filled, const std::string& path);

struct ExportResult
{
    std::vector<std::string> files; // the certificates in the order written, then the workbook
    std::string folder;
};
// Writes each template of the lines once (numbered by first use) and the checklist workbook
// into `folder`; sets the lines' `file` and moves their "todo" to "draft". The caller saves the
// pack. Errors of the file system pass as util::Error.
ExportResult export_pack(const Json& tender, BidPack& pack, const std::string& folder);

} // namespace bidpack
