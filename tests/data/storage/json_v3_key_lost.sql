-- A database of an earlier version whose legacy import ran without a credential store: the
-- import row says the AI key was taken, but the key never reached the store.
CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE migrations (name TEXT PRIMARY KEY, ts REAL, info TEXT);
INSERT INTO kv VALUES ('ai', '{"MODEL": "grok-4.3"}');
INSERT INTO migrations VALUES ('json_v3', 1700000000.0, '{"tenders": 2, "participants": 1, "directions": 2, "regions": 2, "ai_key": 1}');
