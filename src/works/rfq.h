#pragma once
// Requests for commercial offers (КП) to possible executors: the letter's subject and text, the
// default reply date, the links that open the user's mail client or Telegram with the text, and a
// received quote turned into an own purchase price. Nothing is sent from here: the user copies
// the text or opens the link and sends it there.
//
// The recipient is an executor candidate (a map) whose `_show_budget` adds the tender's expected
// amount to the letter and whose `_ask_staffing` adds the staffing question.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QDate>

#include "core/util.h"
#include "search/profiles.h"
#include "works/works.h"

namespace rfq {

// The four lines of the optional question on staffing (company-wide counts only).
extern const std::vector<std::string> STAFFING_QUESTION;

struct Letter
{
    std::string subject;
    std::string text;
    std::string reply_by; // yyyy-mm-dd
};

// The calendar date of an ISO date or date-time text in its own offset; nothing when empty or
// unreadable.
std::optional<QDate> read_date(const std::string& text);
// `n` working days (Monday to Friday; holidays are not skipped) after `d`; `d` itself for n ≤ 0.
QDate add_workdays(QDate d, int n);
// Three working days after today, not later than two days before the end of the submission
// period when that is known, and never earlier than tomorrow; yyyy-mm-dd.
std::string default_reply_by(const Json& tender, std::optional<QDate> today = std::nullopt);

// The letter for non-empty `works`; an empty `reply_by` becomes the default date, no company the
// stored profile, no recipient a greeting without a name.
Letter build_rfq(const Json& tender, const std::vector<works::WorkItem>& works, const Json& recipient,
                 const std::string& reply_by, const std::optional<profiles::CompanyProfile>& company = {});

// "mailto:" with the subject and body, every part percent-encoded.
std::string mailto_url(const std::string& email, const std::string& subject, const std::string& body);
// The chat of a Telegram user name; for no name or a phone number, Telegram's share link with the
// text (its first 3,500 characters), for the user to choose the chat.
std::string telegram_url(const std::string& text, const std::string& username = "");

// Stores a quote for the whole work as an own purchase price per unit of the work's volume; the
// new row's id, or nothing when the purchases refuse it. An empty date is today.
std::optional<std::int64_t> quote_to_purchase(const works::WorkItem& work, double price, bool vat,
                                              const std::string& partner_name,
                                              const std::string& tender_id = "",
                                              const std::string& date_str = "");

} // namespace rfq
