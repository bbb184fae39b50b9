/*
 * Keeps one process-wide list of tables behind a mutex, with a counter that shows growth without
 * copying the list.
 */
#include "core/schema.h"

#include <atomic>
#include <mutex>

namespace schema {

namespace {

struct Registry
{
    std::mutex mutex;
    std::vector<Table> tables;
    std::atomic<std::uint64_t> generation{0};
};

Registry& registry()
{
    static Registry r;
    return r;
}

} // namespace

void declare(const std::vector<Table>& tables)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    bool added = false;
    for (const Table& t : tables) {
        bool known = false;
        // Tables added earlier in this call are compared too, so a name repeated within one list
        // keeps its first entry.
        for (const Table& have : r.tables)
            known = known || have.name == t.name;
        if (!known) {
            r.tables.push_back(t);
            added = true;
        }
    }
    if (added)
        ++r.generation;
}

std::vector<Table> tables()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.tables;
}

// Read before tables(), it makes a declaration in between show up as a later change instead of
// being missed.
std::uint64_t generation()
{
    return registry().generation.load();
}

} // namespace schema
