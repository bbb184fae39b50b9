-- The tables, indexes and late columns of schema version 1 as this version has always created them.

CREATE TABLE IF NOT EXISTS tenders (key TEXT PRIMARY KEY, data TEXT NOT NULL, updated REAL);
CREATE TABLE IF NOT EXISTS participants (code TEXT PRIMARY KEY, data TEXT NOT NULL, updated REAL);
CREATE TABLE IF NOT EXISTS counterparty (code TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS doc_analysis (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS works (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS solutions (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS captures (id INTEGER PRIMARY KEY AUTOINCREMENT, ts REAL, url TEXT, host TEXT, tender_key TEXT, work_id TEXT, n INTEGER, data TEXT);
CREATE TABLE IF NOT EXISTS web_cache (key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS requirements (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS partner_staffing (partner_id INTEGER PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS estimates (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS smeta (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS tender_details (tid TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS bidpack (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS td_risks (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS cashflow (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS reviews (tender_key TEXT PRIMARY KEY, data TEXT, ts REAL);
CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS directions (id INTEGER PRIMARY KEY AUTOINCREMENT, pos INTEGER, data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS purchases (
  id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, description TEXT NOT NULL, hs_code TEXT, cpv TEXT,
  supplier TEXT, country_code TEXT, quantity REAL, unit TEXT, unit_price REAL NOT NULL, currency TEXT,
  price_includes_vat INTEGER DEFAULT 0, freight_uah REAL, duty_pct REAL, url TEXT, note TEXT, source TEXT,
  created REAL);
CREATE TABLE IF NOT EXISTS pipeline (
  key TEXT PRIMARY KEY, tender_id TEXT, title TEXT, direction TEXT, status TEXT, amount REAL,
  enquiry_end TEXT, tender_end TEXT, our_price REAL, cost REAL, margin_pct REAL, result_amount REAL,
  notes TEXT, url TEXT, reminders TEXT, created REAL, updated REAL);
CREATE TABLE IF NOT EXISTS notified (key TEXT PRIMARY KEY, ts REAL, info TEXT);
CREATE TABLE IF NOT EXISTS ai_usage (
  id INTEGER PRIMARY KEY AUTOINCREMENT, ts REAL, day TEXT, month TEXT, kind TEXT, model TEXT,
  tender_key TEXT, input_tokens INTEGER, output_tokens INTEGER, cost_usd REAL, web INTEGER, ok INTEGER);
CREATE TABLE IF NOT EXISTS docs (
  tender_key TEXT, doc_id TEXT, title TEXT, url TEXT, fmt TEXT, path TEXT, chars INTEGER, text TEXT,
  status TEXT, ts REAL, PRIMARY KEY (tender_key, doc_id));
CREATE TABLE IF NOT EXISTS customs_overrides (prefix TEXT, origin TEXT, rate REAL, note TEXT,
  PRIMARY KEY (prefix, origin));
CREATE TABLE IF NOT EXISTS migrations (name TEXT PRIMARY KEY, ts REAL, info TEXT);
CREATE TABLE IF NOT EXISTS partners (
  id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT, name TEXT NOT NULL, work_types TEXT, region TEXT,
  email TEXT, phone TEXT, telegram TEXT, website TEXT, contact_name TEXT, sources TEXT, licenses TEXT,
  rating REAL, notes TEXT, created REAL, updated REAL);
CREATE TABLE IF NOT EXISTS rfqs (
  id INTEGER PRIMARY KEY AUTOINCREMENT, tender_key TEXT, tender_id TEXT, work_id TEXT, partner_id INTEGER,
  subject TEXT, text TEXT, reply_by TEXT, channel TEXT, status TEXT, created REAL, sent REAL);
CREATE TABLE IF NOT EXISTS quotes (
  id INTEGER PRIMARY KEY AUTOINCREMENT, tender_key TEXT, tender_id TEXT, work_id TEXT, partner_id INTEGER,
  price REAL, vat INTEGER, term_days INTEGER, valid_until TEXT, received TEXT, status TEXT, note TEXT,
  created REAL, updated REAL);
CREATE TABLE IF NOT EXISTS tender_marks (tid TEXT PRIMARY KEY, first_seen REAL, hidden INTEGER DEFAULT 0,
  hidden_ts REAL);
CREATE INDEX IF NOT EXISTS ix_quotes_tender ON quotes(tender_key);
CREATE INDEX IF NOT EXISTS ix_quotes_partner ON quotes(partner_id);
CREATE INDEX IF NOT EXISTS ix_rfqs_partner ON rfqs(partner_id);
CREATE INDEX IF NOT EXISTS ix_ai_day ON ai_usage(day);
CREATE INDEX IF NOT EXISTS ix_ai_tender ON ai_usage(tender_key);

ALTER TABLE pipeline ADD COLUMN owner TEXT;
ALTER TABLE pipeline ADD COLUMN updated_by TEXT;
ALTER TABLE docs ADD COLUMN documentOf TEXT;
