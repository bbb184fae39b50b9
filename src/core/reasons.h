#pragma once
// Why a file, folder or archive step failed, or why outside text did not parse, in the user's
// words. The C library, libzip and the JSON parser speak English ("Not a directory", "Success"
// when a step failed without setting errno, "[json.exception.parse_error.101] …"); these functions
// give the Ukrainian cause for the message. The file and archive causes the program does not name
// write the library's own text to the journal; the JSON parser's text (which quotes the outside
// text) is the caller's to journal where it helps.
//
//     throw util::Error("Не вдалося записати файл " + path + ": " + reasons::of(ec));

#include <exception>
#include <string>
#include <system_error>

typedef struct zip zip_t;
typedef struct zip_error zip_error_t;

namespace reasons {

// The cause of a failed file-system call ("немає доступу", "на диску немає місця", ...); an
// error code the program does not name reads as "системна помилка <code>".
std::string of(const std::error_code& ec);
// The same for an errno value (0, a failure that set none, reads "причина невідома").
std::string of_errno(int err);
// The cause of a failed libzip call: the system's cause when the step was a file operation,
// else libzip's own kind of failure in Ukrainian.
std::string of_zip(zip_error_t* err);
// The cause of the last failure on an open archive.
std::string of_zip(zip_t* archive);
// The cause of a failed zip_open, from the code it returned.
std::string of_zip_open(int code);
// Why a text is not the JSON expected: "текст обривається" or "некоректний JSON (символ N)" for a
// parse error, "неочікувана будова даних" for another failure of reading JSON values; the
// program's own refusals (a text nested too deep) keep their text.
std::string of_json(const std::exception& e);

} // namespace reasons
