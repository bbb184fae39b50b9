#include "core/zip_read.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <zip.h>

#include <QStringDecoder>

namespace zip_read {

namespace {

constexpr std::size_t CHUNK = 65536;

std::string error_message(const std::string& what, zip_error_t* err)
{
    return what + " (" + zip_error_strerror(err) + ")";
}

// Whether a character is one a file name is written in: Latin, Cyrillic, general punctuation, №
// and €. A name in code page 866 that happens to form valid UTF-8 decodes to characters of other
// scripts ("рак" to U+082A).
bool name_char(char32_t c)
{
    return c < 0x0250 || (c >= 0x0400 && c <= 0x052F) || (c >= 0x2000 && c <= 0x206F) || c == 0x2116 ||
           c == 0x20AC;
}

// Old archivers store names in the OEM code page of the system that made them, 866 on
// Ukrainian and Russian Windows, without the UTF-8 flag. A name flagged as UTF-8 is taken as it
// is; one without the flag is taken as UTF-8 only when it reads as a name in it (archivers on
// other systems write UTF-8 without the flag), else read as code page 866.
std::string name_text(const char* raw, bool flagged_utf8)
{
    const QByteArray bytes(raw);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString as_utf8 = utf8.decode(bytes);
    if (flagged_utf8 || (!utf8.hasError() && std::all_of(as_utf8.begin(), as_utf8.end(),
                                                         [](QChar c) { return name_char(c.unicode()); })))
        return util::ss(as_utf8);
    QStringDecoder oem("IBM866");
    if (oem.isValid())
        return util::ss(oem.decode(bytes));
    return util::ss(QString::fromLatin1(bytes));
}

} // namespace

Archive::Archive(std::string_view data, Budget* budget) : m_budget(budget)
{
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &err);
    if (!src) {
        const std::string msg = error_message("Не вдалося прочитати архів", &err);
        zip_error_fini(&err);
        throw Error(msg);
    }
    m_zip = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!m_zip) {
        zip_source_free(src);
        const std::string msg = error_message("Архів пошкоджений або це не ZIP", &err);
        zip_error_fini(&err);
        throw Error(msg);
    }
    zip_error_fini(&err);

    const zip_int64_t n = zip_get_num_entries(m_zip, 0);
    m_entries.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(n, 0)));
    for (zip_int64_t i = 0; i < n; ++i) {
        Entry e;
        if (const char* raw = zip_get_name(m_zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW)) {
            // Read strictly, a name is given as stored only when it is flagged as UTF-8 (or is
            // plain ASCII); otherwise libzip converts it from code page 437.
            const char* strict = zip_get_name(m_zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
            e.name = name_text(raw, strict && std::strcmp(strict, raw) == 0);
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_zip, static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            e.size = st.size;
        m_entries.push_back(std::move(e));
    }
}

Archive::~Archive()
{
    if (m_zip)
        zip_discard(m_zip);
}

std::optional<std::size_t> Archive::index_of(const std::string& name) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].name == name)
            return i;
    return std::nullopt;
}

std::optional<std::string> Archive::read(std::size_t index, std::size_t cap) const
{
    if (index >= m_entries.size())
        throw Error("Архів не містить такого файлу");
    const Entry& entry = m_entries[index];
    if (entry.size > cap)
        return std::nullopt;

    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(m_zip, index, 0), zip_fclose);
    if (!file)
        throw Error(
            error_message("Не вдалося відкрити файл архіву «" + entry.name + "»", zip_get_error(m_zip)));

    std::string out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, cap)));
    char buf[CHUNK];
    for (;;) {
        if (m_budget) {
            if (m_budget->cancelled && m_budget->cancelled())
                throw util::SearchCancelled();
            if (m_budget->bytes == 0)
                throw BudgetSpent("Архів розпаковується в понад " +
                                  std::to_string(m_budget->total / 1048576) + " МБ");
        }
        const std::size_t want = m_budget ? std::min(sizeof buf, m_budget->bytes) : sizeof buf;
        const zip_int64_t got = zip_fread(file.get(), buf, want);
        if (got < 0)
            throw Error(error_message("Файл архіву «" + entry.name + "» пошкоджений",
                                      zip_file_get_error(file.get())));
        if (got == 0)
            break;
        if (m_budget)
            m_budget->bytes -= static_cast<std::size_t>(got);
        out.append(buf, static_cast<std::size_t>(got));
        if (out.size() > cap)
            return std::nullopt;
    }
    return out;
}

} // namespace zip_read
