-- A database of a newer version whose additions this version can live with: a column that may
-- be empty and a required one with a default.
CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT, note TEXT, scope TEXT NOT NULL DEFAULT 'user');
CREATE TABLE pipeline (key TEXT PRIMARY KEY, tender_id TEXT, title TEXT, status TEXT);
INSERT INTO kv VALUES ('monitor', '{"interval_min": 30}', NULL, 'user');
