/*
 * Shows the quotes and the quote requests of the current tender in one table and runs what the
 * user does with them. A refill reads both kinds from the partners store under the frame's key and
 * tags each row with a reference such as "q:17" or "r:5"; the row actions decode that reference,
 * change the store and refill. Two dialog flows add records: one stores requests to an executor,
 * the other stores a received quote with its optional extras. Both turn a candidate into a partner
 * first, through the executors page, and then save the works through the frame, because the
 * candidate row may have taken a new partner id.
 */
#include "works/ui/offers_page.h"

#include <map>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/prozorro.h"
#include "core/ui/common.h"
#include "partners/partners.h"
#include "works/rfq.h"
#include "works/ui/executors_page.h"
#include "works/ui/quote_dialog.h"
#include "works/ui/rfq_dialog.h"
#include "works/ui/staffing_dialog.h"
#include "works/ui/works_tab.h"

namespace offers_page {

// The order is fixed by the column numbers 0 to 8 written out in fill(), so a column added or
// moved here has to be moved there too.
const QStringList KP_HEADERS = {
    QStringLiteral("Тип"),        QStringLiteral("Дата"),   QStringLiteral("Робота"),
    QStringLiteral("Виконавець"), QStringLiteral("Ціна"),   QStringLiteral("ПДВ"),
    QStringLiteral("Строк, дн."), QStringLiteral("Статус"), QStringLiteral("Канал / примітка")};

namespace {

const char* const TITLE = "КП";

using common::button;

// The row tints of the decided statuses, by their labels.
const std::map<std::string, const char*> TINTS = {{"прийнято", "#d1e7dd"},
                                                  {"відхилено", "#f8d7da"},
                                                  {"виконано вчасно", "#cfe2ff"},
                                                  {"виконано із запізненням", "#fff3cd"}};

// Maps a status code to its label by a linear scan of the partners' list; a code that is not in
// the list is shown as it is.
std::string status_label(const std::string& status)
{
    for (const auto& [key, label] : partners::QUOTE_STATUSES)
        if (key == status)
            return label;
    return status;
}

// Works on the QString, not on the UTF-8 bytes: a Cyrillic letter takes two bytes there, so
// upper-casing the first byte would not turn "прийнято" into "Прийнято".
QString capitalised(const std::string& text)
{
    QString s = util::qs(text);
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

std::string tender_id_of(const Json& t)
{
    return util::text_field(t, "tenderID");
}

} // namespace

// The buttons and the table are created without a parent; the layout installed on the page takes
// them over, and with that the page owns them.
OffersPage::OffersPage(works_tab::WorksWidget& frame) : m_frame(frame)
{
    m_add_btn = button("+ Внести КП", "#6f42c1");
    auto* row = new QHBoxLayout;
    row->addWidget(m_add_btn);
    const std::pair<const char*, const char*> statuses[] = {
        {"accepted", "#198754"}, {"rejected", "#dc3545"}, {"done", "#0b5ed7"}, {"late", "#fd7e14"}};
    for (const auto& [status, color] : statuses) {
        auto* b = button(capitalised(status_label(status)), color,
                         QStringLiteral("Статус вибраної КП (впливає на рейтинг партнера)"));
        // The slot runs long after the loop has ended, so the lambda holds its own copy of the
        // code; a structured binding itself cannot be captured before C++20.
        const std::string key = status;
        connect(b, &QPushButton::clicked, this, [this, key] { set_status(key); });
        m_status_btns.push_back(b);
        row->addWidget(b);
    }
    m_del_btn = button("Видалити КП", "#6c757d");
    m_copy_btn = button("📋 Текст запиту", "#495057", "Скопіювати текст вибраного запиту");
    row->addWidget(m_del_btn);
    row->addWidget(m_copy_btn);
    row->addStretch(1);

    m_table = new QTableWidget(0, static_cast<int>(KP_HEADERS.size()));
    m_table->setHorizontalHeaderLabels(KP_HEADERS);
    common::style_table(m_table);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Rows keep the order they are given in until the user sorts by a column.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_table, 1);

    // The lambda drops the bool that clicked() carries and calls with the default arguments, so no
    // work or candidate is passed on from the button.
    connect(m_add_btn, &QPushButton::clicked, this, [this] { enter_quote(); });
    connect(m_del_btn, &QPushButton::clicked, this, &OffersPage::delete_selected);
    connect(m_copy_btn, &QPushButton::clicked, this, &OffersPage::copy_request);
}

// Rebuilds the whole table from the store: quotes first, then requests. Without a tender key the
// table stays empty.
void OffersPage::fill()
{
    // With sorting on, setting a cell of the sorted column can move its row at once, and the next
    // cells written to row r would land in another record. Each way out of the method turns
    // sorting on again.
    m_table->setSortingEnabled(false);
    m_table->setRowCount(0);
    const std::string key = m_frame.key();
    if (key.empty()) {
        m_table->setSortingEnabled(true);
        return;
    }
    const std::vector<partners::Quote> quotes = partners::list_quotes(key);
    const std::vector<partners::Rfq> rfqs = partners::list_rfqs(key);
    // Partner names are read once into a map, so naming a row does not query the store again.
    std::map<std::int64_t, std::string> names;
    for (const partners::Partner& p : partners::list_partners())
        names[p.id] = p.name;
    // Gives "?" both for a record without a partner id and for an id that is not in the partner
    // list.
    const auto partner_name = [&](std::optional<std::int64_t> pid) {
        const auto found = pid ? names.find(*pid) : names.end();
        return found != names.end() ? found->second : std::string("?");
    };
    // Records can outlive the work they were made for; such a row stays in the table under a
    // placeholder name.
    const auto work_name = [&](const std::string& id) {
        for (const works::WorkItem& w : m_frame.works())
            if (w.id == id)
                return w.name;
        return std::string("(видалена робота)");
    };
    const auto put = [&](int r, int col, QTableWidgetItem* item) { m_table->setItem(r, col, item); };
    const auto text = [](const std::string& s) { return new QTableWidgetItem(util::qs(s)); };

    // The row counter runs on from quotes to requests: with 3 quotes and 2 requests there are 5
    // rows, quotes at 0 to 2 and requests at 3 and 4.
    m_table->setRowCount(static_cast<int>(quotes.size() + rfqs.size()));
    int r = 0;
    for (const partners::Quote& q : quotes) {
        auto* type = text("КП");
        // The reference sits on the item, not in a list indexed by row, so it moves with the
        // record when the user sorts. The prefix keeps quote 5 and request 5 apart.
        type->setData(REF_ROLE, util::qs("q:" + std::to_string(q.id)));
        put(r, 0, type);
        put(r, 1, text(q.received));
        put(r, 2, text(work_name(q.work_id)));
        // A name stored with the quote wins over the partner list; the lookup by id is only the
        // fallback for a missing or empty one.
        put(r, 3,
            text(q.partner_name && !q.partner_name->empty() ? *q.partner_name : partner_name(q.partner_id)));
        put(r, 4, new common::NumItem(q.price, 2));
        put(r, 5, text(q.vat ? "так" : "ні"));
        put(r, 6,
            new common::NumItem(
                q.term_days ? std::optional<double>(static_cast<double>(*q.term_days)) : std::nullopt, 0));
        const std::string label = status_label(q.status);
        put(r, 7, text(label));
        put(r, 8, text(q.note));
        // Runs after all nine cells of the row are set, since item() returns null for a cell that
        // was never filled. A label without a tint leaves the row plain.
        if (const auto tint = TINTS.find(label); tint != TINTS.end())
            for (int col = 0; col < m_table->columnCount(); ++col)
                m_table->item(r, col)->setBackground(QColor(QString::fromLatin1(tint->second)));
        ++r;
    }
    for (const partners::Rfq& q : rfqs) {
        auto* type = text("Запит");
        type->setData(REF_ROLE, util::qs("r:" + std::to_string(q.id)));
        put(r, 0, type);
        // The stored seconds become a date in the computer's time zone: 1700000000 is 2023-11-14
        // in UTC but already 2023-11-15 in Kyiv. As ISO text, dates sort in time order.
        put(r, 1,
            new QTableWidgetItem(
                QDateTime::fromSecsSinceEpoch(static_cast<qint64>(q.created)).date().toString(Qt::ISODate)));
        put(r, 2, text(work_name(q.work_id)));
        put(r, 3, text(partner_name(q.partner_id)));
        // Requests have no price or term, but these cells still get number items without a value,
        // the same item type as in the quote rows of the column.
        put(r, 4, new common::NumItem(std::nullopt, 2));
        put(r, 5, text(""));
        put(r, 6, new common::NumItem(std::nullopt, 0));
        put(r, 7, text(q.status == "sent" ? "надіслано" : "чернетка"));
        // With the channel "email" and the date 2024-05-01 the cell reads "email • відповісти до
        // 2024-05-01"; without a channel only the part after the dot remains, and without a date a
        // dash stands in its place.
        const std::string reply = "відповісти до " + (q.reply_by.empty() ? std::string("—") : q.reply_by);
        put(r, 8, text(q.channel.empty() ? reply : q.channel + " • " + reply));
        ++r;
    }
    // Turning sorting on sorts at once by the header's current column, so a column the user has
    // picked stays in force after a refill.
    m_table->setSortingEnabled(true);
}

// Returns the reference of the selected row, or an empty string. The current row alone is not
// enough: it can remain set after the selection is cleared, and an action would then hit a row
// that is not highlighted.
std::string OffersPage::selected_ref() const
{
    const int row = m_table->currentRow();
    if (row < 0 || !m_table->selectionModel()->isRowSelected(row, {}) || !m_table->item(row, 0))
        return {};
    return util::ss(m_table->item(row, 0)->data(REF_ROLE).toString());
}

void OffersPage::set_status(const std::string& status)
{
    const std::string ref = selected_ref();
    // Tests for the prefix at position 0, which also turns away the empty reference of no
    // selection. For "q:17" the part from index 2 is "17", the quote's id.
    if (ref.rfind("q:", 0) != 0) {
        common::inform(this, QString::fromUtf8(TITLE), QStringLiteral("Виберіть рядок КП (не запит)"));
        return;
    }
    try {
        partners::set_quote_status(std::stoll(ref.substr(2)), status);
    } catch (const std::exception& e) {
        common::warn(this, QString::fromUtf8(TITLE), util::qs(e.what()));
        return;
    }
    fill();
    m_frame.refresh_all();
    emit m_frame.data_changed();
}

void OffersPage::delete_selected()
{
    const std::string ref = selected_ref();
    if (ref.rfind("q:", 0) != 0 ||
        !common::ask(this, QString::fromUtf8(TITLE), QStringLiteral("Видалити КП?")))
        return;
    partners::delete_quote(std::stoll(ref.substr(2)));
    fill();
    m_frame.refresh_all();
}

// Looks the request up in the store again, as the table holds neither its subject nor its text. If
// the id is no longer there, the clipboard and the status line stay as they are.
void OffersPage::copy_request()
{
    const std::string ref = selected_ref();
    if (ref.rfind("r:", 0) != 0) {
        common::inform(this, QString::fromUtf8(TITLE), QStringLiteral("Виберіть рядок «Запит»"));
        return;
    }
    const std::int64_t id = std::stoll(ref.substr(2));
    for (const partners::Rfq& q : partners::list_rfqs(m_frame.key()))
        if (q.id == id) {
            QApplication::clipboard()->setText(util::qs(q.subject + "\n\n" + q.text));
            m_frame.m_status->setText(QStringLiteral("Текст запиту скопійовано"));
            return;
        }
}

// Stores one request per work ticked in the dialog, all to the same partner with the same subject,
// text and reply date. Nothing is stored, and the candidate does not become a partner, until the
// dialog is accepted.
void OffersPage::request_offer(const std::optional<works::WorkItem>& work,
                               const std::optional<Json>& candidate)
{
    const QString title = QStringLiteral("Запит КП");
    if (!work || !candidate || util::flag(*candidate, "link_only")) {
        common::inform(this, title, QStringLiteral("Виберіть роботу і кандидата"));
        return;
    }
    if (!m_frame.tender())
        return;
    // Held as a copy because exec() runs its own event loop, during which the frame can go on
    // working.
    const Json tender = *m_frame.tender();
    rfq_dialog::RfqDialog dialog(this, tender, m_frame.works(), *work, *candidate);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // With no work ticked the request goes to the work it was opened for, so an accepted dialog
    // gives at least one record.
    std::vector<works::WorkItem> chosen = dialog.selected_works();
    if (chosen.empty())
        chosen.push_back(*work);
    // The channel also decides the status: an empty one stores a draft, any other counts as sent.
    const std::string channel = dialog.channel();
    try {
        const std::int64_t pid = m_frame.executors_view()->ensure_partner(*candidate, *work);
        for (const works::WorkItem& w : chosen)
            partners::add_rfq(m_frame.key(), tender_id_of(tender), w.id, pid, dialog.subject(), dialog.text(),
                              dialog.reply(), channel, channel.empty() ? "draft" : "sent");
        // The contacts typed in the dialog complete the partner, never replace what it has.
        if (const auto partner = partners::get_partner(pid)) {
            // Collects only the contacts that are typed in and that the partner lacks; if none are
            // left, the partner is not written at all.
            Json fields = Json::object();
            if (const std::string email = util::trim(dialog.email());
                !email.empty() && partner->email.empty())
                fields["email"] = email;
            if (const std::string tg = util::trim(dialog.tg()); !tg.empty() && partner->telegram.empty())
                fields["telegram"] = tg;
            if (!fields.empty())
                partners::update_partner(pid, fields);
        }
    } catch (const std::exception& e) {
        common::warn(this, title, util::qs(e.what()));
        return;
    }
    m_frame.save();
    m_frame.refresh_all();
    m_frame.m_status->setText(util::qs("Запит КП " +
                                       (channel.empty() ? std::string("збережено як чернетку")
                                                        : "збережено як надісланий (" + channel + ")") +
                                       " • " + util::text_field(*candidate, "name") +
                                       " • робіт: " + std::to_string(chosen.size()) +
                                       ". Коли прийде відповідь — «Внести КП»."));
}

// Stores a received quote. Given a work and a real candidate, the dialog opens with that
// candidate's partner; otherwise the partner is left for the user to choose.
void OffersPage::enter_quote(const std::optional<works::WorkItem>& work, const std::optional<Json>& candidate)
{
    if (!m_frame.tender() || m_frame.works().empty())
        return;
    const QString title = QString::fromUtf8(TITLE);
    const Json tender = *m_frame.tender();
    std::optional<std::int64_t> pid;
    try {
        // The candidate becomes a partner before the dialog opens, and stays one if it is cancelled.
        if (work && candidate && !util::flag(*candidate, "link_only")) {
            pid = m_frame.executors_view()->ensure_partner(*candidate, *work);
            m_frame.save();
        }
    } catch (const std::exception& e) {
        common::warn(this, title, util::qs(e.what()));
        return;
    }
    if (partners::list_partners().empty()) {
        common::inform(
            this, title,
            QStringLiteral("Спершу додайте виконавця в партнери («→ У партнери» або вкладка «Партнери»)"));
        return;
    }
    const std::vector<works::WorkItem> list = m_frame.works();
    // Without a given work the first one is preselected; front() is valid because an empty works
    // list has already ended the method.
    quote_dialog::QuoteDialog dialog(this, list, work ? work->id : list.front().id, pid);
    if (dialog.exec() != QDialog::Accepted || !dialog.partner_id())
        return;
    works::WorkItem chosen = list.front();
    for (const works::WorkItem& w : m_frame.works())
        if (w.id == dialog.work_id())
            chosen = w;
    const std::int64_t partner = *dialog.partner_id();
    const std::string tender_id = tender_id_of(tender);
    // The quote goes in before the extras: if it is refused, the method ends here and neither
    // staffing data nor a purchase price is written for it. A term of 0 is stored as no term.
    try {
        partners::add_quote(m_frame.key(), tender_id, chosen.id, partner, dialog.price(), dialog.vat(),
                            dialog.term() > 0 ? std::optional<std::int64_t>(dialog.term()) : std::nullopt,
                            dialog.valid_until(), dialog.note(), "received");
    } catch (const std::exception& e) {
        common::warn(this, title, util::qs(e.what()));
        return;
    }
    // The staffing statement and the own price are extras: a refusal of either keeps the offer.
    if (!dialog.self_box()->is_empty()) {
        try {
            dialog.self_box()->save(partner, tender_id);
        } catch (const std::exception& e) {
            common::warn(this, QStringLiteral("Кадри"),
                         util::qs(std::string("Кадрові дані не збережено: ") + e.what()));
        }
    }
    std::string purchase_note;
    if (dialog.to_purchases()) {
        // An empty result and an exception count alike as not written; either one only adds a note
        // to the final status line.
        bool written = false;
        try {
            written =
                rfq::quote_to_purchase(chosen, dialog.price(), dialog.vat(), dialog.partner_name(), tender_id)
                    .has_value();
        } catch (const std::exception&) {
            written = false;
        }
        if (!written)
            purchase_note = " ⚠ До «Мої ціни» не додано.";
    }
    m_frame.save();
    m_frame.refresh_all();
    fill();
    m_frame.m_status->setText(common::keep_numbers_whole(
        util::qs("КП внесено: " + dialog.partner_name() + " — " + util::fmt_money(dialog.price()) +
                 " грн. Далі — «4. Рішення»." + purchase_note)));
}

} // namespace offers_page
