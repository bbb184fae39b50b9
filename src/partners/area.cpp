/*
 * Declares the four tables behind the partners, their staffing status, the requests and the
 * quotes, each as a name, a CREATE TABLE text and, for two of them, index statements. The search
 * and ai areas are declared before these. The column names here are a contract with partners.cpp,
 * which writes and reads rows by those names.
 */
#include "partners/area.h"

#include "ai/area.h"
#include "search/area.h"

#include "core/schema.h"

namespace partners::area {

void declare()
{
    // The areas below first, as the library brings them: a test program of this area gets them all.
    search::area::declare();
    ai::area::declare();
    // AUTOINCREMENT keeps SQLite from giving a deleted partner's id to a new one, so requests and
    // quotes that outlive their partner cannot become attached to another.
    schema::declare({
        {"partner_staffing",
         "CREATE TABLE IF NOT EXISTS partner_staffing (partner_id INTEGER PRIMARY KEY, data TEXT, ts REAL)"},
        {"partners",
         R"SQL(CREATE TABLE IF NOT EXISTS partners (
  id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT, name TEXT NOT NULL, work_types TEXT, region TEXT,
  email TEXT, phone TEXT, telegram TEXT, website TEXT, contact_name TEXT, sources TEXT, licenses TEXT,
  rating REAL, notes TEXT, created REAL, updated REAL))SQL"},
        {"rfqs",
         R"SQL(CREATE TABLE IF NOT EXISTS rfqs (
  id INTEGER PRIMARY KEY AUTOINCREMENT, tender_key TEXT, tender_id TEXT, work_id TEXT, partner_id INTEGER,
  subject TEXT, text TEXT, reply_by TEXT, channel TEXT, status TEXT, created REAL, sent REAL))SQL",
         {"CREATE INDEX IF NOT EXISTS ix_rfqs_partner ON rfqs(partner_id)"}},
        {"quotes",
         R"SQL(CREATE TABLE IF NOT EXISTS quotes (
  id INTEGER PRIMARY KEY AUTOINCREMENT, tender_key TEXT, tender_id TEXT, work_id TEXT, partner_id INTEGER,
  price REAL, vat INTEGER, term_days INTEGER, valid_until TEXT, received TEXT, status TEXT, note TEXT,
  created REAL, updated REAL))SQL",
         {"CREATE INDEX IF NOT EXISTS ix_quotes_tender ON quotes(tender_key)",
          "CREATE INDEX IF NOT EXISTS ix_quotes_partner ON quotes(partner_id)"}},
    });
}

} // namespace partners::area
