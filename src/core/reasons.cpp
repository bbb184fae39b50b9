/*
 * Turns error codes and exceptions into short Ukrainian phrases for a caller to append to its own
 * message. Plain file-system failures and libzip failures that wrap a system error both end in
 * of_errno, so one cause reads the same wherever it arose. The libzip entry points lead to
 * of_zip(zip_error_t*), which journals libzip's text before it picks a phrase. of_json stands
 * apart: it chooses by the exception's dynamic type and journals nothing.
 */
#include "core/reasons.h"

#include <cerrno>

#include <zip.h>

#include <nlohmann/json.hpp>

#include "core/journal.h"

namespace reasons {

namespace {

// Gives an empty string for a code outside the list, which of_errno takes as the sign to journal
// the number and build a general phrase.
std::string named(std::errc e)
{
    switch (e) {
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
        return "немає доступу";
    case std::errc::no_space_on_device:
        return "на диску немає місця";
    case std::errc::read_only_file_system:
        return "диск лише для читання";
    case std::errc::no_such_file_or_directory:
        return "файл або папку не знайдено";
    case std::errc::file_exists:
        return "такий файл уже є";
    case std::errc::not_a_directory:
        return "частина шляху — файл, а не папка";
    case std::errc::is_a_directory:
        return "на цьому місці папка, а не файл";
    case std::errc::directory_not_empty:
        return "папка не порожня";
    case std::errc::filename_too_long:
        return "задовга назва файлу або шлях";
    case std::errc::too_many_files_open:
    case std::errc::too_many_files_open_in_system:
        return "забагато відкритих файлів";
    case std::errc::device_or_resource_busy:
    case std::errc::text_file_busy:
        return "файл зайнятий іншою програмою";
    case std::errc::io_error:
        return "збій читання або запису диска";
    case std::errc::cross_device_link:
        return "не можна перенести файл на інший диск";
    case std::errc::file_too_large:
        return "файл завеликий";
    case std::errc::not_enough_memory:
        return "забракло пам'яті";
    case std::errc::too_many_symbolic_link_levels:
        return "забагато символьних посилань";
    case std::errc::invalid_argument:
        return "неприпустима назва файлу";
    default:
        return {};
    }
}

} // namespace

std::string of_errno(int err)
{
    if (err == 0)
        return "причина невідома";
    // The std::errc enumerators have the values of the errno constants, so a cast is enough:
    // ENOSPC becomes no_space_on_device.
    std::string text = named(static_cast<std::errc>(err));
    if (text.empty()) {
        journal::write(lc_core(),
                       "errno " + std::to_string(err) + ": " + std::generic_category().message(err));
        text = "системна помилка " + std::to_string(err);
    }
    return text;
}

std::string of(const std::error_code& ec)
{
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return of_errno(ec.value());
    journal::write(lc_core(), ec.category().name() + std::string(" ") + std::to_string(ec.value()) + ": " +
                                  ec.message());
    return "системна помилка " + std::to_string(ec.value());
}

std::string of_zip(zip_error_t* err)
{
    const int code = zip_error_code_zip(err);
    journal::write(lc_core(), std::string("libzip: ") + zip_error_strerror(err));
    // For this type the zip code tells only which step failed, such as a read; the cause is the
    // errno kept beside it.
    if (zip_error_system_type(err) == ZIP_ET_SYS)
        return of_errno(zip_error_code_system(err));
    switch (code) {
    case ZIP_ER_MEMORY:
        return "забракло пам'яті";
    case ZIP_ER_NOENT:
        return "файл не знайдено";
    case ZIP_ER_EXISTS:
        return "такий файл уже є";
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_EOF:
        return "архів пошкоджений або не є ZIP-архівом";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return "архів зашифрований";
    case ZIP_ER_RDONLY:
        return "файл лише для читання";
    default:
        return "збій архіватора (код " + std::to_string(code) + ")";
    }
}

std::string of_zip(zip_t* archive)
{
    // The error is part of the archive, so this has to run before the archive is freed.
    return of_zip(zip_get_error(archive));
}

std::string of_zip_open(int code)
{
    zip_error_t ze;
    // For a code of the system type this also stores the current errno, so of_zip_open must follow
    // the failed zip_open directly, before another call changes errno.
    zip_error_init_with_code(&ze, code);
    std::string text = of_zip(&ze);
    zip_error_fini(&ze);
    return text;
}

std::string of_json(const std::exception& e)
{
    // parse_error derives from json::exception, so it is tested first; otherwise a syntax error
    // would read as unexpected structure.
    if (const auto* pe = dynamic_cast<const nlohmann::json::parse_error*>(&e)) {
        const std::string_view what = pe->what();
        if (what.find("unexpected end of input") != std::string_view::npos ||
            what.find("missing closing quote") != std::string_view::npos)
            return "текст обривається";
        // The position counts from 1: for "{]" it is 2.
        return "некоректний JSON (символ " + std::to_string(pe->byte) + ")";
    }
    if (dynamic_cast<const nlohmann::json::exception*>(&e))
        return "неочікувана будова даних";
    return e.what(); // the program's own refusal (a text nested too deep), already in Ukrainian
}

} // namespace reasons
