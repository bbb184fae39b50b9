#include "works/ui/partners_tab.h"

#include <algorithm>
#include <map>
#include <utility>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "partners/staffing.h"
#include "works/ui/page_kit.h"

namespace partners_tab {

const QStringList P_HEADERS = {
    QStringLiteral("Назва"),
    QStringLiteral("ЄДРПОУ"),
    QStringLiteral("Типи робіт"),
    QStringLiteral("Регіон"),
    QStringLiteral("Телефон"),
    QStringLiteral("Email"),
    QStringLiteral("Telegram"),
    QStringLiteral("★"),
    QStringLiteral("Надійність"),
    QStringLiteral("КП"),
    QStringLiteral("Сер. ціна КП"),
    QStringLiteral("Джерела"),
    QStringLiteral("Кадри / критичність"),
    QStringLiteral("Рейтинг субпідр."),
    QStringLiteral("Відповідь, дн"),
    QStringLiteral("Ціна vs інші КП, %"),
    QStringLiteral("Виконано / запізн."),
};

const QString EMPTY_TEXT = QStringLiteral(
    "<i>Партнерів ще немає. Додайте вручну або з вкладки «Роботи → Виконавці» кнопкою «→ У партнери».</i>");

namespace {

using page_kit::button;

StaffingDialog& staffing_dialog()
{
    static StaffingDialog open;
    return open;
}

QColor score_color(double v)
{
    return QColor(QString::fromLatin1(v >= 70 ? "#d1e7dd" : v >= 50 ? "#fff3cd" : "#f8d7da"));
}

QTableWidgetItem* text_item(const std::string& text)
{
    return new QTableWidgetItem(util::qs(text));
}

QTableWidgetItem* score_item(const std::optional<double>& v)
{
    auto* item = new common::NumItem(v, 0);
    if (v)
        item->setBackground(score_color(*v));
    return item;
}

std::string stars(const std::optional<double>& rating)
{
    std::string out;
    for (long long i = 0; rating && i < static_cast<long long>(*rating); ++i)
        out += "★";
    return out;
}

// "ризик {label} −{penalty}" and "критичне: {label}", or "немає даних".
std::string staffing_cell(const reliability::Reliability& rel)
{
    std::vector<std::string> parts;
    if (!rel.staffing_risk.empty())
        parts.push_back("ризик " + staffing_risk_label(rel.staffing_risk) + " −" +
                        util::num_shortest(rel.staffing_penalty));
    if (!rel.critical_label.empty() && rel.critical_label.rfind("немає", 0) != 0)
        parts.push_back("критичне: " + rel.critical_label);
    return parts.empty() ? "немає даних" : util::join(parts, "; ");
}

// The text of a list field edited one item a line.
QString lines_of(const std::vector<std::string>& items)
{
    return util::qs(util::join(items, "\n"));
}

Json items_of(const QPlainTextEdit* edit)
{
    Json out = Json::array();
    for (const std::string& line : util::split(util::ss(edit->toPlainText()), '\n'))
        if (const std::string t = util::trim(line); !t.empty())
            out.push_back(t);
    return out;
}

QPlainTextEdit* text_box(int height, const QString& placeholder, const QString& text)
{
    auto* box = new QPlainTextEdit(text);
    box->setFixedHeight(height);
    box->setPlaceholderText(placeholder);
    return box;
}

} // namespace

std::string staffing_risk_label(const std::string& key)
{
    for (const auto& [k, label] : staffing::RISK_LABELS)
        if (k == key)
            return label;
    return key;
}

void set_staffing_dialog(StaffingDialog open)
{
    staffing_dialog() = std::move(open);
}

PartnersWidget::PartnersWidget(QWidget* parent) : QWidget(parent)
{
    auto* lay = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Партнери"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px; color: #0b5ed7;"));
    title->setToolTip(
        QStringLiteral("Усі виконавці: контакти, КП, рейтинг. У пошуку виконавців перевіряються першими."));
    lay->addWidget(title);
    lay->addWidget(common::hint_label(
        QStringLiteral("Надійність 0–100 рахується з вашої оцінки, відповідей на запити і виконання вчасно."),
        QStringLiteral(
            "50% — ваша оцінка ★ (без оцінки = 3★), 20% — частка відповідей на надіслані запити КП, "
            "10% — частка прийнятих КП, 20% — виконано вчасно (статуси КП «виконано вчасно / із "
            "запізненням»). Мінус кадровий ризик зі слів виконавця: високий −15, середній −7 (×0,5 "
            "для офіційно критично важливого підприємства; ×0,5 якщо даним > 180 дн.).")));

    auto* row = new QHBoxLayout;
    m_filter = new QLineEdit;
    m_filter->setObjectName(QStringLiteral("filter"));
    m_filter->setPlaceholderText(QStringLiteral("Фільтр: назва, тип робіт, регіон…"));
    connect(m_filter, &QLineEdit::textChanged, this, &PartnersWidget::apply_filter);
    row->addWidget(m_filter, 1);
    const struct
    {
        const char* text;
        const char* color;
        const char* name;
        const char* tip;
        void (PartnersWidget::*action)();
    } defs[] = {
        {"+ Додати", "#198754", "add", "", &PartnersWidget::add_partner},
        {"Змінити", "#0b5ed7", "edit", "", &PartnersWidget::edit_partner},
        {"Кадри / бронювання", "#6f42c1", "staffing",
         "Статус критично важливого підприємства і кадри зі слів виконавця (лише загальні цифри, без "
         "персональних даних)",
         &PartnersWidget::open_staffing},
        {"Видалити", "#dc3545", "delete", "", &PartnersWidget::delete_partner},
        {"Експорт", "#20c997", "export", "Excel / CSV", &PartnersWidget::export_rows},
    };
    for (const auto& d : defs) {
        QPushButton* b = button(QString::fromUtf8(d.text), d.color, d.name, QString::fromUtf8(d.tip));
        connect(b, &QPushButton::clicked, this, d.action);
        row->addWidget(b);
    }
    lay->addLayout(row);

    auto* split = new QSplitter(Qt::Vertical);
    m_table = new QTableWidget(0, static_cast<int>(P_HEADERS.size()));
    m_table->setObjectName(QStringLiteral("partners_table"));
    m_table->setHorizontalHeaderLabels(P_HEADERS);
    common::style_table(m_table);
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    // Rows stay in their own order until the user sorts by a column.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    for (const auto& [col, width] : std::map<int, int>{{0, 260},
                                                       {2, 240},
                                                       {3, 140},
                                                       {4, 120},
                                                       {5, 170},
                                                       {6, 110},
                                                       {7, 40},
                                                       {8, 85},
                                                       {9, 45},
                                                       {10, 110}})
        m_table->setColumnWidth(col, width);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &PartnersWidget::show_history);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this] { edit_partner(); });
    split->addWidget(m_table);

    m_history = new QTextBrowser;
    m_history->setObjectName(QStringLiteral("history"));
    m_history->setOpenLinks(false);
    connect(m_history, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { common::open_url(this, url.toString()); });
    split->addWidget(m_history);
    split->setSizes({520, 220});
    lay->addWidget(split, 1);

    refresh();
}

void PartnersWidget::refresh()
{
    std::map<std::int64_t, std::vector<double>> prices; // partner → its non-zero quote prices
    for (const partners::Quote& q : partners::list_quotes())
        if (q.partner_id && q.price != 0)
            prices[*q.partner_id].push_back(q.price);
    std::vector<PartnerRow> all;
    for (partners::Partner& p : partners::list_partners()) {
        PartnerRow r;
        r.rel = reliability::reliability(p.id, p);
        r.sub = reliability::sub_rating(p.id, p);
        if (const auto it = prices.find(p.id); it != prices.end()) {
            double sum = 0;
            for (double v : it->second)
                sum += v;
            r.priced_quotes = static_cast<int>(it->second.size());
            r.mean_price = sum / static_cast<double>(it->second.size());
        }
        r.filter_text = partners::filter_text(p);
        r.partner = std::move(p);
        all.push_back(std::move(r));
    }
    m_all = std::move(all);
    apply_filter();
}

void PartnersWidget::apply_filter()
{
    const std::string needle = util::lower(util::trim(util::ss(m_filter->text())));
    m_rows.clear();
    for (const PartnerRow& r : m_all)
        if (needle.empty() || r.filter_text.find(needle) != std::string::npos)
            m_rows.push_back(&r);
    fill();
}

void PartnersWidget::fill()
{
    m_table->setSortingEnabled(false);
    m_table->setUpdatesEnabled(false);
    m_table->clearContents();
    m_table->setRowCount(static_cast<int>(m_rows.size()));
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) {
        const PartnerRow& r = *m_rows[static_cast<std::size_t>(i)];
        const partners::Partner& p = r.partner;
        auto* name = text_item(p.name);
        name->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(p.id));
        m_table->setItem(i, 0, name);
        m_table->setItem(i, 1, text_item(p.code));
        m_table->setItem(i, 2, text_item(util::join(p.work_types, "; ")));
        m_table->setItem(i, 3, text_item(p.region));
        m_table->setItem(i, 4, text_item(p.phone));
        m_table->setItem(i, 5, text_item(p.email));
        m_table->setItem(i, 6, text_item(p.telegram));
        m_table->setItem(i, 7, text_item(stars(p.rating)));
        m_table->setItem(i, 8, score_item(r.rel.score));
        m_table->setItem(i, 9, new common::NumItem(r.priced_quotes, 0));
        m_table->setItem(i, 10, new common::NumItem(r.mean_price, 0));
        m_table->setItem(i, 11, text_item(util::join(p.sources, ", ")));
        m_table->setItem(i, 12, text_item(staffing_cell(r.rel)));
        auto* sub = score_item(r.sub.rating);
        sub->setToolTip(plain_text::tip(r.sub.explain));
        m_table->setItem(i, 13, sub);
        m_table->setItem(i, 14, new common::NumItem(r.sub.metrics.speed_days, 1));
        auto* dev = new common::NumItem(r.sub.metrics.price_dev_pct, 1);
        if (r.sub.metrics.price_dev_pct && *r.sub.metrics.price_dev_pct > 0)
            dev->setText(QStringLiteral("+") + dev->text());
        m_table->setItem(i, 15, dev);
        const int done = r.sub.metrics.done, late = r.sub.metrics.late;
        m_table->setItem(
            i, 16,
            text_item(done + late > 0 ? std::to_string(done) + " / " + std::to_string(late) : std::string()));
    }
    m_table->setSortingEnabled(true);
    m_table->setUpdatesEnabled(true);
    if (m_rows.empty()) {
        m_history->setHtml(EMPTY_TEXT);
        m_history_empty = true;
    } else if (m_history_empty) {
        // Partners are listed now: the pane no longer says there are none.
        m_history_empty = false;
        m_history->clear();
        show_history();
    }
}

std::optional<std::int64_t> PartnersWidget::selected_id() const
{
    const auto rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    const QTableWidgetItem* first = m_table->item(rows.first().row(), 0);
    if (!first)
        return std::nullopt;
    return first->data(Qt::UserRole).toLongLong();
}

const PartnerRow* PartnersWidget::row_of(std::int64_t id) const
{
    for (const PartnerRow& r : m_all)
        if (r.partner.id == id)
            return &r;
    return nullptr;
}

void PartnersWidget::show_history()
{
    const auto id = selected_id();
    const PartnerRow* r = id ? row_of(*id) : nullptr;
    if (!r)
        return;
    const partners::Partner& p = r->partner;
    const reliability::Reliability& rel = r->rel;
    std::string html = "<b>" + util::html_escape(p.name) + "</b> • надійність " +
                       util::fmt_fixed(rel.score, 0) + " (запитів " + std::to_string(rel.rfq_sent) + ", КП " +
                       std::to_string(rel.quotes) + ", прийнято " + std::to_string(rel.accepted) +
                       ", вчасно " + std::to_string(rel.done) + ", із запізненням " +
                       std::to_string(rel.late) + ") ";
    std::vector<std::string> links;
    // Only a web address becomes the site's link; anything else a partner record holds is no link.
    if (page_kit::is_web_address(p.website))
        links.push_back(page_kit::web_link(p.website, "сайт"));
    if (util::char_len(p.code) == 8)
        links.push_back(
            page_kit::web_link(config::base_url("opendatabot_site") + "/c/" + p.code, "Opendatabot"));
    if (!links.empty())
        html += " • " + util::join(links, " • ");
    html += "<br><small>Розрахунок: " + util::html_escape(rel.formula) + " = " +
            util::fmt_fixed(rel.score, 1) + "</small>";
    const reliability::SubRating& sub = r->sub;
    html += "<br>Рейтинг субпідрядника: " +
            (sub.rating ? "<b>" + util::fmt_fixed(*sub.rating, 0) + "</b> — " + util::html_escape(sub.explain)
                        : util::html_escape(sub.explain));
    html += "<br>Критично важливе: " + util::html_escape(rel.critical_label);
    const Json critical = util::field(staffing::get_staffing(p.id), "critical");
    if (const std::string status = util::text_field(critical, "status");
        !status.empty() && status != "unknown") {
        html += " (" + util::html_escape(util::text_field(critical, "source"));
        if (const std::string url = util::text_field(critical, "url"); !url.empty())
            html += ", " + page_kit::web_link(url, "документ");
        html += ", " + util::html_escape(util::text_field(critical, "date")) + ")";
    }
    html += "<br>Кадри: " + util::html_escape(rel.staffing_explain);
    if (!p.licenses.empty())
        html += "<br>Ліцензії: " + util::html_escape(util::join(p.licenses, "; "));
    if (!p.notes.empty())
        html += "<br>Нотатки: " + util::html_escape(p.notes);
    const std::vector<reliability::HistoryEvent> events = reliability::partner_history(p.id);
    if (events.empty()) {
        html += "<br><i>Історії ще немає.</i>";
    } else {
        html += "<table cellspacing='0' cellpadding='3' border='1' "
                "style='border-collapse:collapse;margin-top:6px'>"
                "<tr><th>Дата</th><th>Подія</th><th>Тендер</th><th>Деталі</th><th>Статус</th></tr>";
        for (std::size_t i = 0; i < events.size() && i < 50; ++i) {
            const reliability::HistoryEvent& e = events[i];
            html += "<tr><td>" + util::html_escape(e.date) + "</td><td>" + util::html_escape(e.kind) +
                    "</td><td>" + util::html_escape(e.tender) + "</td><td>" + util::html_escape(e.detail) +
                    "</td><td>" + util::html_escape(e.status) + "</td></tr>";
        }
        html += "</table>";
    }
    m_history->setHtml(common::keep_numbers_whole(util::qs(html)));
    m_history_empty = false;
}

void PartnersWidget::add_partner()
{
    PartnerDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    Json record = dialog.values();
    record["sources"] = Json::array({"вручну"});
    partners::upsert_partner(record);
    refresh();
}

void PartnersWidget::edit_partner()
{
    const auto id = selected_id();
    if (!id)
        return;
    const auto stored = partners::get_partner(*id);
    if (!stored)
        return;
    PartnerDialog dialog(this, stored);
    if (dialog.exec() != QDialog::Accepted)
        return;
    partners::update_partner(*id, dialog.values());
    refresh();
}

void PartnersWidget::open_staffing()
{
    const auto id = selected_id();
    if (!id) {
        common::inform(this, QStringLiteral("Партнери"), QStringLiteral("Виберіть партнера"));
        return;
    }
    if (!staffing_dialog() || !staffing_dialog()(this, *id))
        return;
    refresh();
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (const QTableWidgetItem* item = m_table->item(row, 0);
            item && item->data(Qt::UserRole).toLongLong() == *id) {
            m_table->selectRow(row);
            break;
        }
    show_history();
}

void PartnersWidget::delete_partner()
{
    const auto id = selected_id();
    if (!id)
        return;
    const PartnerRow* r = row_of(*id);
    const QString name = r ? util::qs(r->partner.name) : QString();
    if (!common::ask(this, QStringLiteral("Партнери"),
                     QStringLiteral("Видалити «%1»? Історія КП залишиться без назви.").arg(name)))
        return;
    partners::delete_partner(*id);
    refresh();
}

void PartnersWidget::export_rows()
{
    if (m_table->rowCount() == 0) {
        common::inform(this, QStringLiteral("Експорт"), QStringLiteral("Список партнерів порожній."));
        return;
    }
    const QString path =
        common::ask_export_path(this, QStringLiteral("Зберегти партнерів"), QStringLiteral("partnery"));
    if (path.isEmpty())
        return;
    std::vector<std::string> headers;
    for (const QString& h : P_HEADERS)
        headers.push_back(util::ss(h));
    std::vector<std::vector<Json>> rows;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        std::vector<Json> cells;
        for (int col = 0; col < m_table->columnCount(); ++col) {
            const QTableWidgetItem* item = m_table->item(row, col);
            cells.emplace_back(item ? util::ss(item->text()) : std::string());
        }
        rows.push_back(std::move(cells));
    }
    try {
        common::export_rows(util::ss(path), headers, rows);
    } catch (const std::exception& e) {
        common::warn(this, QStringLiteral("Експорт"), util::qs(e.what()));
    }
}

PartnerDialog::PartnerDialog(QWidget* parent, const std::optional<partners::Partner>& p) : QDialog(parent)
{
    setWindowTitle(p ? QStringLiteral("Партнер") : QStringLiteral("Новий партнер"));
    resize(560, 520);
    const partners::Partner rec = p.value_or(partners::Partner{});
    auto* form = new QFormLayout;
    const auto line = [form](const char* label, const std::string& value, const char* name) {
        auto* edit = new QLineEdit(util::qs(value));
        edit->setObjectName(QString::fromLatin1(name));
        form->addRow(QString::fromUtf8(label), edit);
        return edit;
    };
    m_name = line("Назва *", rec.name, "name");
    m_code = line("ЄДРПОУ / ІПН", rec.code, "code");
    m_region = line("Регіон", rec.region, "region");
    m_contact = line("Контакт", rec.contact_name, "contact_name");
    m_phone = line("Телефон", rec.phone, "phone");
    m_email = line("Email", rec.email, "email");
    m_telegram = line("Telegram (@нік або телефон)", rec.telegram, "telegram");
    m_website = line("Сайт", rec.website, "website");
    m_work_types = text_box(80, QStringLiteral("Типи робіт — по рядку"), lines_of(rec.work_types));
    m_work_types->setObjectName(QStringLiteral("work_types"));
    form->addRow(QStringLiteral("Типи робіт"), m_work_types);
    m_licenses = text_box(60, QStringLiteral("Ліцензії — по рядку"), lines_of(rec.licenses));
    m_licenses->setObjectName(QStringLiteral("licenses"));
    form->addRow(QStringLiteral("Ліцензії"), m_licenses);
    m_rating = new QSpinBox;
    m_rating->setObjectName(QStringLiteral("rating"));
    m_rating->setRange(0, 5);
    m_rating->setSpecialValueText(QStringLiteral("без оцінки"));
    m_rating->setToolTip(QStringLiteral("Ваша оцінка 1–5 ★ (50% рейтингу надійності)"));
    m_rating->setValue(rec.rating ? static_cast<int>(*rec.rating) : 0);
    form->addRow(QStringLiteral("Оцінка"), m_rating);
    m_notes = text_box(60, {}, util::qs(rec.notes));
    m_notes->setObjectName(QStringLiteral("notes"));
    form->addRow(QStringLiteral("Нотатки"), m_notes);

    auto* lay = new QVBoxLayout(this);
    lay->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &PartnerDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    lay->addWidget(buttons);
}

Json PartnerDialog::values() const
{
    const auto t = [](const QLineEdit* e) { return util::trim(util::ss(e->text())); };
    return {{"name", t(m_name)},
            {"code", t(m_code)},
            {"region", t(m_region)},
            {"contact_name", t(m_contact)},
            {"phone", t(m_phone)},
            {"email", t(m_email)},
            {"telegram", t(m_telegram)},
            {"website", t(m_website)},
            {"work_types", items_of(m_work_types)},
            {"licenses", items_of(m_licenses)},
            {"rating", m_rating->value() ? Json(m_rating->value()) : Json()},
            {"notes", util::trim(util::ss(m_notes->toPlainText()))}};
}

void PartnerDialog::accept()
{
    if (util::trim(util::ss(m_name->text())).empty()) {
        common::warn(this, QStringLiteral("Партнер"), QStringLiteral("Вкажіть назву"));
        return;
    }
    QDialog::accept();
}

} // namespace partners_tab
