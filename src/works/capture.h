#pragma once
// Contacts of firms found in a captured web page (the bookmarklet's capture or text the user
// pastes): names, phones, e-mails, sites, company codes and cities, found by patterns for
// Ukrainian numbers, addresses and legal forms; and the bookmarklet that sends a page.

#include <optional>
#include <string>

#include "core/util.h"

namespace capture {

// What a capture may hold; longer parts are cut before parsing (the bookmarklet cuts the same).
constexpr std::size_t SELECTION_CAP = 100000;
constexpr std::size_t TEXT_CAP = 200000;
constexpr std::size_t CARDS_CAP = 300;
constexpr std::size_t CARD_CAP = 1500;
constexpr std::size_t CONTACTS_CAP = 200;
// What the import dialog parses of pasted page text (a pasted page is parsed whole up to this).
constexpr std::size_t PASTE_CAP = 2000000;

// The host of an http(s) address without a leading "www."; other text unchanged.
std::string _host(const std::string& url);
// "+38" and ten digits beginning with 0, or empty text.
std::string norm_phone(const std::string& text);
// One block of text (and the card's link): a contact, or nothing when it holds no firm.
std::optional<Json> parse_block(const std::string& text, const std::string& href = "");
// The contacts of a payload {url, selection, text, cards: [{text, href}]}, at most 200; of the
// page text the first `text_cap` characters are read.
Json parse_capture(const Json& payload, std::size_t text_cap = TEXT_CAP);
// What parse_capture leaves out of an oversized payload, as one Ukrainian sentence for the user
// ("" when nothing is cut).
std::string cut_note(const Json& payload, std::size_t text_cap = TEXT_CAP);
// Executor candidate records of parsed contacts.
Json to_candidates(const Json& parsed, const std::string& host = "");
// "javascript:" and the one-line script that posts the page to the receiver.
std::string bookmarklet(int port, const std::string& token);

} // namespace capture
