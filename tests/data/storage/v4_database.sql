-- An older database: no team-mode columns in pipeline, no documentOf in docs, the AI key
-- still stored in clear in section ai, and one tenders row whose JSON is broken.
CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE tenders (key TEXT PRIMARY KEY, data TEXT NOT NULL, updated REAL);
CREATE TABLE participants (code TEXT PRIMARY KEY, data TEXT NOT NULL, updated REAL);
CREATE TABLE directions (id INTEGER PRIMARY KEY AUTOINCREMENT, pos INTEGER, data TEXT NOT NULL);
CREATE TABLE pipeline (key TEXT PRIMARY KEY, tender_id TEXT, title TEXT, direction TEXT, status TEXT,
  amount REAL, enquiry_end TEXT, tender_end TEXT, our_price REAL, cost REAL, margin_pct REAL,
  result_amount REAL, notes TEXT, url TEXT, reminders TEXT, created REAL, updated REAL);
CREATE TABLE docs (tender_key TEXT, doc_id TEXT, title TEXT, url TEXT, fmt TEXT, path TEXT, chars INTEGER,
  text TEXT, status TEXT, ts REAL, PRIMARY KEY (tender_key, doc_id));
INSERT INTO kv VALUES ('ai', '{"XAI_API_KEY": "xai-seeded-9b27e4d1", "MODEL": "grok-4.5", "daily_budget_usd": 2.0}');
INSERT INTO kv VALUES ('regions', '["Львівська область", "Волинська область"]');
INSERT INTO tenders VALUES ('a1b2c3d4e5f60718293a4b5c6d7e8f90', '{"id": "a1b2c3d4e5f60718293a4b5c6d7e8f90", "tenderID": "UA-2022-11-20-000777-c", "rating": 5}', 1668900000.0);
INSERT INTO tenders VALUES ('broken-row', '{"id": "broken-row", "title": ', 1668900000.0);
INSERT INTO participants VALUES ('33445566', '{"name": "ПП Вектор", "wins": 1}', 1668900000.0);
INSERT INTO directions (pos, data) VALUES (0, '{"name": "Паливо", "query": "дизельне паливо"}');
INSERT INTO pipeline (key, tender_id, title, status, created, updated) VALUES ('a1b2c3d4e5f60718293a4b5c6d7e8f90', 'UA-2022-11-20-000777-c', 'Дизельне паливо', 'won', 1668900000.0, 1668900000.0);
