#pragma once
// Reading a ZIP archive held in memory (libzip over a buffer): the member list in archive order
// with the declared uncompressed sizes, and one member's bytes under a cap. Reading stops as soon
// as the cap is passed, so a member that inflates far beyond what it declares (a zip bomb) costs
// at most the cap. Member names are labels only: nothing is written to disk.
//
// A Budget shared by an archive and everything read out of it (nested archives, the parts of a
// Word or Excel file inside) bounds the bytes inflated in all, so an archive of archives of
// members just under the cap (a few kilobytes that inflate to gigabytes) costs at most the
// budget; its cancel is checked before every chunk.
//
//     zip_read::Archive zip(bytes);           // `bytes` must outlive `zip`
//     for (std::size_t i = 0; i < zip.entries().size(); ++i)
//         if (auto data = zip.read(i, cap)) ...

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util.h"

struct zip;

namespace zip_read {

// The archive cannot be opened, or a member cannot be read (damaged data, a wrong checksum).
class Error : public util::Error
{
public:
    using util::Error::Error;
};

// The budget of an archive tree ran out: nothing more of it is inflated.
class BudgetSpent : public Error
{
public:
    using Error::Error;
};

struct Budget
{
    std::size_t bytes = 0;           // left to inflate
    std::function<bool()> cancelled; // checked before every chunk; empty: never
    std::size_t total = 0;           // what it started with, for the message
};

struct Entry
{
    // UTF-8: as stored when flagged as UTF-8 or when it reads as a name in UTF-8, else read as
    // code page 866
    std::string name;
    std::uint64_t size = 0; // declared uncompressed size (not to be trusted)
    bool is_dir() const { return !name.empty() && name.back() == '/'; }
};

class Archive
{
public:
    // Throws Error when `data` is no readable ZIP archive. The bytes are not copied. Every
    // read counts against `budget` when one is given (it must outlive the archive).
    explicit Archive(std::string_view data, Budget* budget = nullptr);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const std::vector<Entry>& entries() const { return m_entries; }
    std::optional<std::size_t> index_of(const std::string& name) const;
    // The member's bytes; nothing when its declared size or the bytes actually inflated pass
    // `cap`. Throws Error for a member that cannot be read, BudgetSpent once the budget runs
    // out and util::SearchCancelled on a cancel.
    std::optional<std::string> read(std::size_t index, std::size_t cap) const;

private:
    ::zip* m_zip = nullptr;
    Budget* m_budget = nullptr;
    std::vector<Entry> m_entries;
};

} // namespace zip_read
