#pragma once
// Keeps secrets out of every text that leaves a module: error messages, the error journal and
// report, standard error. `mask` replaces each secret value the process knows with "***", then
// the known forms of keys, tokens and secret assignments (an AI key by its prefix, a bot token,
// an Authorization header, "password=…"), so a key is masked even where nothing names it, such
// as a service that echoes the key it was sent.
//
// The values are fed with `remember`: the credential store with every credential it reads or
// writes, the HTTP transport with the credentials of every Authorization header it sends. A
// value shorter than MIN_CHARS characters is not kept, so short common words are never masked
// everywhere. Values are kept for the run and never written anywhere. Any thread may call.

#include <cstddef>
#include <string>
#include <vector>

namespace secrets {

inline constexpr std::size_t MIN_CHARS = 6;

// Masks `value` (blanks around it trimmed) in every later text; a short one is ignored.
void remember(const std::string& value);
// The text with every remembered value and every one of `also` masked as "***", longer values
// first, and then the known forms of secrets.
std::string mask(const std::string& text, const std::vector<std::string>& also = {});

// Tests: forgets every remembered value.
void forget_all();

} // namespace secrets
