-- A database of another program that happens to be named prozorro.db: none of our tables.
CREATE TABLE contacts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, phone TEXT);
CREATE TABLE calls (id INTEGER PRIMARY KEY, contact_id INTEGER, ts REAL);
INSERT INTO contacts (name, phone) VALUES ('Іван', '+380501234567');
