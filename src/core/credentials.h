#pragma once
// API keys, tokens and client secrets of the settings sections, kept in the operating system's
// credential store (Secret Service, macOS keychain, Windows Credential Manager) through
// QtKeychain, one entry per credential under the service "Korvelin" and the account
// "<section>.<key>". They never reach the database, and every value read or written is handed
// to `secrets`, so that no error text or journal entry shows it.
//
// The store sits behind a small `Backend` interface: the program uses the QtKeychain backend
// (installed on first use), unit tests install `memory_backend()` per test.
//
// When no credential store is reachable (no Secret Service on the session bus, a locked keyring
// that would need a prompt nobody can answer, a headless run from cron without a session bus):
// - reads give nothing, so a section shows its default (the AI key then falls back to the
//   XAI_API_KEY environment variable, as without a stored key);
// - a write raises `StoreUnavailable`, whose Ukrainian message the settings page shows; the
//   store's update_section raises it before it changes anything of the section;
// - deleting (saving an empty key) raises `StoreUnavailable` too, with its own message: the entry
//   may still be there and would be read again once the store answers;
// - nothing is ever written anywhere else instead: no clear-text fallback file, no database row.
// A clear value that an older database already holds stays where it is (so it is not lost) until
// a later start or section read finds the store reachable and moves it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util.h"

namespace credentials {

// Each area declares the credential keys of its settings sections once at start (with its tables,
// `<area>_area::declare()`); the store routes them to the credential store and `secrets` masks
// every value assigned to one of their names. Keys declared again change nothing.
void declare(const std::string& section, const std::vector<std::string>& keys);
using SectionKeys = std::vector<std::pair<std::string, std::vector<std::string>>>;
// Section name to its credential keys, in the order declared.
SectionKeys credential_keys();
// Changes whenever a declaration adds a key.
std::uint64_t generation();

// The credential keys of a section (empty for a section without any).
std::vector<std::string> keys_of(const std::string& section);
bool is_credential(const std::string& section, const std::string& key);
// The account name of one credential: "ai.XAI_API_KEY".
std::string account(const std::string& section, const std::string& key);

// No credential store can be used; what() is the message a settings page shows (a key not
// saved, or with `removing` a key not deleted).
class StoreUnavailable : public util::Error
{
public:
    explicit StoreUnavailable(bool removing = false);
};

// One credential store. read() gives nothing for a missing entry; every call throws
// StoreUnavailable when the store cannot be reached.
class Backend
{
public:
    virtual ~Backend() = default;
    virtual std::optional<std::string> read(const std::string& account) = 0;
    virtual void write(const std::string& account, const std::string& value) = 0;
    virtual void remove(const std::string& account) = 0;
};

// A store that lives in the process's memory (tests). set_unavailable(true) makes every call
// fail as an unreachable store does, keeping the entries for when it is reachable again.
class MemoryBackend final : public Backend
{
public:
    std::optional<std::string> read(const std::string& account) override;
    void write(const std::string& account, const std::string& value) override;
    void remove(const std::string& account) override;
    void set_unavailable(bool unavailable);

private:
    void check() const;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
    bool m_unavailable = false;
};
std::shared_ptr<Backend> memory_backend();
// The operating system's store through QtKeychain. Jobs run on one thread of the module's own,
// so callers on any thread wait for the answer; a job that does not finish within
// `timeout_s` counts as an unreachable store. `service` is the entries' service name (the
// program's Latin name; tests use their own so they never touch the user's entries).
std::shared_ptr<Backend> keychain_backend(double timeout_s = 10, const std::string& service = {});

// Replaces the store in use (and forgets what was read from the previous one).
void install_backend(std::shared_ptr<Backend> backend);

// The stored value, or nothing when absent or when the store cannot be reached. Values read are
// kept in memory for a minute, so frequent section reads do not go to the store each time.
std::optional<std::string> get(const std::string& section, const std::string& key);
// Like get(), but throws StoreUnavailable instead of giving nothing for an unreachable store.
std::optional<std::string> read(const std::string& section, const std::string& key);
// Stores a value; an empty value deletes the entry. Throws StoreUnavailable.
void set(const std::string& section, const std::string& key, const std::string& value);
// Deletes the entry (a missing one is no error). Throws StoreUnavailable with the message of a key
// not deleted.
void remove(const std::string& section, const std::string& key);

} // namespace credentials
