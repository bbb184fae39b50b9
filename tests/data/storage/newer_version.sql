-- A database written by a newer version of the program: a higher schema version.
PRAGMA user_version = 7;
CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE migrations (name TEXT PRIMARY KEY, ts REAL, info TEXT);
INSERT INTO kv VALUES ('monitor', '{"interval_min": 30}');
