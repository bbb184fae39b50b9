#pragma once
// The tables of the store, declared by the areas that own them. Core declares its own (the
// tenders cache, settings, marks, migrations, ...); every other area hands its tables over once at
// start (`<area>_area::declare()`, called by the program's wiring and by the test programs), and
// the store assembles the one schema from what is declared: each connection creates every declared
// table that is missing, and a table declared after a connection opened is created on that
// connection's next statement.
//
// `schema::declare({{"notified", "CREATE TABLE IF NOT EXISTS notified (...)"}});`

#include <cstdint>
#include <string>
#include <vector>

namespace schema {

// A column that older databases lack: added with ALTER TABLE when the table does not have it.
struct LateColumn
{
    std::string column;
    std::string type;
};

struct Table
{
    std::string name;
    std::string create_sql;                // CREATE TABLE IF NOT EXISTS ..., kept as the file stores it
    std::vector<std::string> indexes = {}; // CREATE INDEX IF NOT EXISTS ...
    std::vector<LateColumn> late_columns = {};
};

// Adds tables to the schema; a name declared before keeps its first declaration, so repeated
// declarations change nothing.
void declare(const std::vector<Table>& tables);
// Every declared table, in the order declared.
std::vector<Table> tables();
// Changes whenever a declaration adds a table.
std::uint64_t generation();

} // namespace schema
