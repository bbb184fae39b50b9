-- A database of a newer version that does not raise the schema version but gave table kv a
-- required column this version does not know: every settings write of this version would fail.
CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT, scope TEXT NOT NULL);
CREATE TABLE pipeline (key TEXT PRIMARY KEY, tender_id TEXT, title TEXT, status TEXT);
INSERT INTO kv VALUES ('monitor', '{"interval_min": 30}', 'user');
