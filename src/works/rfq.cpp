/*
 * Writes the request letter as plain text and turns the answer to it into a stored price.
 * build_rfq collects lines from greeting to signature, leaving out what is blank, and joins them
 * at the end; its reply date comes from the caller or from default_reply_by, which reads the
 * tender's deadline through read_date. The finished text can then go to mailto_url or
 * telegram_url, which escape it with sources::encode. quote_to_purchase stands apart: it divides a
 * quoted total by the work's volume and hands the record to the purchases.
 */
#include "works/rfq.h"

#include <cmath>

#include <QDateTime>
#include <QString>

#include "core/config.h"
#include "core/prozorro.h"
#include "pricing/purchases.h"
#include "works/sources.h"

namespace rfq {

// build_rfq copies each element as one line of the letter. Neighbouring literals without a comma
// between them form a single element, so a comma added or dropped here changes the line breaks.
const std::vector<std::string> STAFFING_QUESTION = {
    "Додатково, за бажанням (лише загальні цифри по компанії — без ПІБ і будь-яких персональних даних "
    "працівників):",
    "• скільки працівників можете залучити саме до цих робіт;",
    "• скільки з них можуть працювати без обмежень, пов'язаних з мобілізацією (мають бронювання тощо) — "
    "лише кількість;",
    "• чи має ваше підприємство статус критично важливого (так/ні; ким визначено, номер і дата рішення, "
    "строк дії).",
};

namespace {

const char* const COMPANY_PLACEHOLDER = "[назва вашої компанії]";
// Telegram's public links; a base address like every outside service's.
const char* const TELEGRAM_LINK_BASE = "telegram_link";
const char* const TELEGRAM_LINK_DEFAULT = "https://t.me";
// Counted before percent-encoding, which makes the link much longer: a Cyrillic letter is two
// UTF-8 bytes and so six characters, such as %D0%9F.
constexpr std::size_t SHARE_MAX_CHARS = 3500;

QDate today_local()
{
    // The clock's seconds are scaled to milliseconds, and the date is taken in the local time
    // zone, so the day changes at local midnight.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(util::now_ts() * 1000)).date();
}

std::string iso(QDate d)
{
    return d.toString(Qt::ISODate).toStdString();
}

std::optional<QDate> submission_end(const Json& tender)
{
    return read_date(util::text_field(util::field(tender, "tenderPeriod"), "endDate"));
}

std::string rstrip(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

// Number 1, volume 12 and unit "м" give "1. Name — 12 м"; the term and licences follow in one pair
// of brackets. A zero volume or blank extra is left out, and rstrip removes the space that a blank
// unit would leave.
std::string work_line(std::size_t number, const works::WorkItem& w)
{
    std::string line = std::to_string(number) + ". " + w.name;
    if (w.volume != 0)
        line += rstrip(" — " + util::num_general(w.volume) + " " + w.unit);
    std::vector<std::string> extras;
    if (!util::trim(w.deadline).empty())
        extras.push_back("строк: " + w.deadline);
    if (!w.licenses.empty())
        extras.push_back("потрібно: " + util::join(w.licenses, "; "));
    if (!extras.empty())
        line += " (" + util::join(extras, ", ") + ")";
    return line;
}

// A field of the buyer as the letter names it: empty when unknown, also when the tender record
// holds its stand-in "-" for a name the portal did not give.
std::string known(const std::string& text)
{
    const std::string t = util::trim(text);
    return t == "-" || t == "—" ? std::string() : t;
}

std::string telegram_base()
{
    const std::string base = config::base_url(TELEGRAM_LINK_BASE);
    return base.empty() ? std::string(TELEGRAM_LINK_DEFAULT) : base;
}

} // namespace

// Ten characters are read strictly as a date, any other length as a date-time. A time of 00:30 at
// +03:00 gives the day written in the text, though in UTC it is still the day before.
std::optional<QDate> read_date(const std::string& text)
{
    const QString s = util::qs(util::trim(text));
    if (s.isEmpty())
        return std::nullopt;
    if (s.size() == 10) {
        const QDate d = QDate::fromString(s, Qt::ISODate);
        return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
    }
    // The date-time keeps its own offset (or UTC for "Z"), so its date is the one it states.
    QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(s, Qt::ISODate);
    if (!dt.isValid())
        return std::nullopt;
    return dt.date();
}

// The start day itself is not counted. From a Friday with n = 3, the weekend is stepped over and
// Monday, Tuesday and Wednesday count, so the result is Wednesday.
QDate add_workdays(QDate d, int n)
{
    int counted = 0;
    while (counted < n) {
        d = d.addDays(1);
        if (d.dayOfWeek() <= 5)
            ++counted;
    }
    return d;
}

// The lower limit comes last so that it wins over a near deadline. With today a Monday the start
// is Thursday; a deadline on Friday moves it to Wednesday, while one on Tuesday first gives Sunday
// and is then raised to Tuesday. The two days before the deadline are calendar days, so the result
// can fall on a weekend.
std::string default_reply_by(const Json& tender, std::optional<QDate> today)
{
    const QDate base = today ? *today : today_local();
    QDate reply = add_workdays(base, 3);
    if (const auto end = submission_end(tender); end && end->addDays(-2) < reply)
        reply = end->addDays(-2);
    if (reply < base.addDays(1))
        reply = base.addDays(1);
    return iso(reply);
}

Letter build_rfq(const Json& tender, const std::vector<works::WorkItem>& works, const Json& recipient,
                 const std::string& reply_by, const std::optional<profiles::CompanyProfile>& company)
{
    const profiles::CompanyProfile me = company ? *company : profiles::get_company();
    const std::string public_id = prozorro::public_id(tender);
    const std::string title = util::text_field(tender, "title");
    Letter letter;
    letter.reply_by = util::trim(reply_by).empty() ? default_reply_by(tender) : util::trim(reply_by);
    // A single work gives the subject its name; otherwise the tender's title does. The cut to 60
    // applies to that name alone, so the public id after it stays whole.
    letter.subject = "Запит КП: " + util::left(works.size() == 1 ? works.front().name : title, 60) + " (" +
                     public_id + ")";

    const Json& contact = util::field(recipient, "contact");
    std::string contact_name = util::trim(util::text_field(contact, "name"));
    if (contact_name.empty())
        contact_name = util::trim(util::text_field(recipient, "contact_name"));
    const std::string company_name = util::trim(me.name).empty() ? COMPANY_PLACEHOLDER : util::trim(me.name);
    const Json& buyer = util::field(tender, "procuringEntity");
    const std::string buyer_name = known(util::text_field(buyer, "name"));
    const std::string buyer_region = known(util::text_field(util::field(buyer, "address"), "region"));

    std::vector<std::string> lines;
    lines.push_back("Добрий день" + (contact_name.empty() ? std::string() : ", " + contact_name) + "!");
    lines.emplace_back();
    lines.push_back(
        company_name +
        (util::trim(me.edrpou).empty() ? std::string() : " (ЄДРПОУ " + util::trim(me.edrpou) + ")") +
        " готує пропозицію на публічну закупівлю " + public_id + " «" + util::left(title, 200) + "»" +
        (buyer_name.empty() ? std::string() : ", замовник — " + buyer_name) +
        (buyer_region.empty() ? std::string() : ", " + buyer_region) + ".");
    lines.emplace_back();
    lines.emplace_back("Просимо надати комерційну пропозицію на:");
    for (std::size_t i = 0; i < works.size(); ++i)
        lines.push_back(work_line(i + 1, works[i]));
    lines.emplace_back();
    lines.emplace_back("У пропозиції вкажіть, будь ласка:");
    lines.emplace_back("• ціну (з ПДВ чи без ПДВ), • строк виконання, • умови оплати, • гарантію,");
    lines.emplace_back("• наявність потрібних ліцензій/допусків і досвід аналогічних робіт.");
    if (const auto url = prozorro::tender_url(tender)) {
        lines.emplace_back();
        lines.push_back("Документація закупівлі: " + *url);
    }
    if (util::flag(recipient, "_show_budget")) {
        const auto amount = util::number_field(util::field(tender, "value"), "amount");
        if (amount && *amount > 0)
            lines.push_back("Очікувана вартість закупівлі: " + util::fmt_money(*amount) + " грн");
    }
    if (util::flag(recipient, "_ask_staffing")) {
        lines.emplace_back();
        lines.insert(lines.end(), STAFFING_QUESTION.begin(), STAFFING_QUESTION.end());
    }
    lines.emplace_back();
    const auto end = submission_end(tender);
    lines.push_back("Просимо відповісти до " + letter.reply_by +
                    (end ? " (кінець подання пропозицій — " + iso(*end) + ")." : std::string(".")));
    lines.emplace_back();
    lines.emplace_back("З повагою,");
    // Blank profile fields leave no empty line here; company_name is never blank because of the
    // placeholder.
    for (const std::string& s :
         {util::trim(me.contact_person), company_name, util::trim(me.phone), util::trim(me.email)})
        if (!s.empty())
            lines.push_back(s);
    letter.text = util::join(lines, "\n");
    return letter;
}

std::string mailto_url(const std::string& email, const std::string& subject, const std::string& body)
{
    return "mailto:" + sources::encode(email) + "?subject=" + sources::encode(subject) +
           "&body=" + sources::encode(body);
}

std::string telegram_url(const std::string& text, const std::string& username)
{
    std::string name = util::trim(username);
    const std::size_t at = name.find_first_not_of('@');
    name = at == std::string::npos ? std::string() : name.substr(at);
    // Spaces are ignored for the digits check, so "050 123" counts as a phone number, as does
    // anything with a leading +.
    const std::string bare = util::replace_all(name, " ", "");
    const bool phone = !bare.empty() && util::digits_of(bare) == bare;
    if (!name.empty() && name.front() != '+' && !phone)
        return telegram_base() + "/" + sources::encode(name);
    // The text is cut before it is encoded, so the cut cannot split a percent escape.
    return telegram_base() + "/share/url?url=%20&text=" + sources::encode(util::left(text, SHARE_MAX_CHARS));
}

// Dividing the quoted total by the volume gives the unit price: 1000 for a volume of 3 is stored
// as 333.33, so multiplying back gives 999.99. The VAT flag is stored beside the price, which is
// not converted.
std::optional<std::int64_t> quote_to_purchase(const works::WorkItem& work, double price, bool vat,
                                              const std::string& partner_name, const std::string& tender_id,
                                              const std::string& date_str)
{
    // A zero volume cannot be divided by and a non-finite one would spoil the price, so the whole
    // work then counts as one unit at the full price.
    const double quantity = work.volume != 0 && std::isfinite(work.volume) ? work.volume : 1.0;
    const std::string date = util::trim(date_str).empty() ? iso(today_local()) : util::trim(date_str);
    const Json rec = {
        {"date", date},
        {"description", work.name},
        {"quantity", quantity},
        {"unit", util::trim(work.unit).empty() ? std::string("компл.") : work.unit},
        {"unit_price", std::round(price / quantity * 100) / 100},
        {"currency", "UAH"},
        {"price_includes_vat", vat ? 1 : 0},
        {"supplier", partner_name},
        {"country_code", "UA"},
        {"note", util::trim(tender_id).empty() ? std::string("КП") : "КП " + util::trim(tender_id)},
    };
    return purchases::add_purchase(rec, "КП");
}

} // namespace rfq
