#pragma once
// Reading a ZIP archive held in memory (libzip over a buffer): the member list in archive order
// with the declared uncompressed sizes, and one member's bytes under a cap. Reading stops as soon
// as the cap is passed, so a member that inflates far beyond what it declares (a zip bomb) costs
// at most the cap. Member names are labels only: nothing is written to disk.
//
//     zip_read::Archive zip(bytes);           // `bytes` must outlive `zip`
//     for (std::size_t i = 0; i < zip.entries().size(); ++i)
//         if (auto data = zip.read(i, cap)) ...

#include <cstddef>
#include <cstdint>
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

struct Entry
{
    std::string name;       // UTF-8: as stored when it is valid UTF-8, else read as code page 866
    std::uint64_t size = 0; // declared uncompressed size (not to be trusted)
    bool is_dir() const { return !name.empty() && name.back() == '/'; }
};

class Archive
{
public:
    // Throws Error when `data` is no readable ZIP archive. The bytes are not copied.
    explicit Archive(std::string_view data);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const std::vector<Entry>& entries() const { return m_entries; }
    std::optional<std::size_t> index_of(const std::string& name) const;
    // The member's bytes; nothing when its declared size or the bytes actually inflated pass
    // `cap`. Throws Error for a member that cannot be read.
    std::optional<std::string> read(std::size_t index, std::size_t cap) const;

private:
    ::zip* m_zip = nullptr;
    std::vector<Entry> m_entries;
};

} // namespace zip_read
