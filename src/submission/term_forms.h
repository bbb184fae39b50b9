#pragma once
// The usual ways tender documentation writes a term, shared by the risk scanner and the cash-flow
// guess as pieces of their regular expressions (string literals, joined with the rest of a
// pattern where it is written): the number in words in parentheses after a number ("45 (сорока
// п’яти)"), "не пізніше" with its usual "ніж", and a day count's noun in any of its forms
// ("день", "дні", "днів", "дня").
#define TERM_NUMBER_IN_WORDS R"((?:\([\p{L}'’ʼ`\-]+(?:\s+[\p{L}'’ʼ`\-]+)*\)\s*)?)"
#define TERM_NOT_LATER R"(не\s+пізніше(?:,?\s+ніж)?)"
#define TERM_DAYS R"((?:дн\p{L}*|день))"
