/*
 * Registers what the AI side needs in the store, and answers later whether a tender's documents
 * step is done. `declare` only hands over table definitions, credential keys and a function
 * pointer. The done-check runs when the step's progress is asked for and looks for the tender's
 * rows in `docs` and `doc_analysis`, so both tables must exist by then.
 */
#include "ai/area.h"

#include <string>

#include "core/credentials.h"
#include "core/schema.h"
#include "core/storage.h"
#include "core/tender_steps.h"

namespace ai::area {

const char* const DOCS_STEP = "docs";

namespace {

bool has_row(const char* table, const std::string& key)
{
    // The table name is joined into the text because a placeholder can bind only a value; the
    // callers pass literals.
    return !storage::query(std::string("SELECT 1 FROM ") + table + " WHERE tender_key=? LIMIT 1", {key})
                .empty();
}

// Documents downloaded or analysed make the step done; the analysis is named first.
tender_steps::Progress docs_step(const std::string& key, const Json&)
{
    const bool analysed = has_row("doc_analysis", key);
    const bool downloaded = has_row("docs", key);
    return {analysed || downloaded, analysed ? "AI-аналіз є" : (downloaded ? "завантажено" : "")};
}

} // namespace

void declare()
{
    // In `requirements` the `tender_key` column holds the longer keys that compliance.cpp builds,
    // such as "chunk:" with tender and hash, so a lookup by the bare tender key finds none of
    // them.
    schema::declare({
        {"doc_analysis",
         "CREATE TABLE IF NOT EXISTS doc_analysis (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        {"requirements",
         "CREATE TABLE IF NOT EXISTS requirements (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL)"},
        {"ai_usage",
         R"SQL(CREATE TABLE IF NOT EXISTS ai_usage (
  id INTEGER PRIMARY KEY AUTOINCREMENT, ts REAL, day TEXT, month TEXT, kind TEXT, model TEXT,
  tender_key TEXT, input_tokens INTEGER, output_tokens INTEGER, cost_usd REAL, web INTEGER, ok INTEGER))SQL",
         {"CREATE INDEX IF NOT EXISTS ix_ai_day ON ai_usage(day)",
          "CREATE INDEX IF NOT EXISTS ix_ai_tender ON ai_usage(tender_key)"}},
        {"docs",
         R"SQL(CREATE TABLE IF NOT EXISTS docs (
  tender_key TEXT, doc_id TEXT, title TEXT, url TEXT, fmt TEXT, path TEXT, chars INTEGER, text TEXT,
  status TEXT, ts REAL, PRIMARY KEY (tender_key, doc_id)))SQL",
         {},
         {{"documentOf", "TEXT"}}},
    });
    credentials::declare("ai", {"XAI_API_KEY"});
    credentials::declare("ai_billing", {"MGMT_KEY"});
    tender_steps::declare_step({DOCS_STEP, "Документи", 10, docs_step});
}

} // namespace ai::area
