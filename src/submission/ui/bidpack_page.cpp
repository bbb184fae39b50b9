/*
 * Shows one tender's checklist as a table and keeps the pack behind it stored. `set_tender` has to
 * come first: it loads the saved pack and enables the buttons. A build runs `build_lines` in a
 * worker and hands the lines to `built`, while the number in `m_job` tells whether the result
 * still belongs to the tender on screen. Changes go into `m_pack` first, then `save` stores it and
 * `fill` redraws the table from it. Rows and `m_pack.items` keep the same order, which is how a
 * selected row finds its line.
 */
#include "submission/ui/bidpack_page.h"

#include <filesystem>
#include <system_error>

#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "ai/docs.h"
#include "core/prozorro.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/worker.h"
#include "pricing/auto_estimate.h"
#include "submission/ui/page_kit.h"

namespace bidpack_page {

namespace {

const QString TITLE = QStringLiteral("Пакет подання");

// Column numbers follow the order of the header labels set in the constructor, which also gives
// the table its count of 5; a new column has to be added in all three places.
enum Column { C_STATUS, C_GROUP, C_TITLE, C_QUOTE, C_TEMPLATE };

// The checklist of a tender from what the store holds for it, over the pack saved before.
std::vector<bidpack::BidPackItem> build_lines(const std::string& key, const bidpack::BidPack& saved,
                                              const util::Job& job)
{
    job.report(5, "Читаю аналіз і документи…");
    // Either source may be absent: a missing analysis or estimate is passed on as a null `Json`,
    // and the documents and the saved pack still go to the builder.
    const std::optional<Json> analysis = docs::get_doc_analysis(key);
    const std::optional<Json> est = estimate::load_estimate(key);
    const std::vector<docs::DocumentRecord> documents = docs::stored_docs(key);
    job.check();
    job.report(30, "Шукаю цитати в документації…");
    return bidpack::build_checklist(analysis.value_or(Json()), documents, est.value_or(Json()), saved);
}

// The first template with the key wins; a key without a match gives an empty string, which `fill`
// shows as an empty cell.
std::string template_title(const std::string& key)
{
    for (const bidpack::Template& t : bidpack::TEMPLATES)
        if (t.key == key)
            return t.title;
    return {};
}

} // namespace

// The texts compared here have to match the values in `bidpack::STATUS_LABELS`, which fill the
// status boxes. A status known there but not here is drawn white.
QString status_color(const std::string& status)
{
    if (status == "todo")
        return QStringLiteral("#fff3cd");
    if (status == "draft")
        return QStringLiteral("#e7f1ff");
    if (status == "ready")
        return QStringLiteral("#d1e7dd");
    if (status == "na")
        return QStringLiteral("#f1f3f5");
    return QStringLiteral("#ffffff");
}

BidPackWidget::BidPackWidget(QWidget* parent) : QWidget(parent)
{
    auto* root = new QVBoxLayout(this);
    root->addWidget(common::hint_label(
        QStringLiteral("Чек-лист документів з вимог ТД — з дослівною цитатою; типові довідки заповнюються "
                       "реквізитами компанії."),
        QStringLiteral(
            "Джерела: AI-аналіз документації (перелік документів, кваліфікація, вимоги до учасника) і "
            "вимоги позицій (сертифікати, гарантія). Цитату підібрано з тексту документів — перевірте "
            "її. Довідки — чернетки DOCX у папці тендеру; підписання КЕП і завантаження на майданчик — "
            "вручну.")));

    auto* row = new QHBoxLayout;
    m_build_btn = page_kit::button(QStringLiteral("⟳ Сформувати з вимог"), "#0b5ed7");
    m_add_btn = page_kit::button(QStringLiteral("+ Додати рядок"));
    m_fill_btn = page_kit::button(
        QStringLiteral("📝 Заповнити довідки"), "#198754",
        QStringLiteral("Створити DOCX-довідки з реквізитами компанії і «Чек-лист подання.xlsx»"));
    m_folder_btn = page_kit::button(QStringLiteral("Відкрити папку"));
    m_ask_btn = page_kit::button(
        QStringLiteral("❓ Питання замовнику"), nullptr,
        QStringLiteral("Чернетка запиту на роз'яснення з цитатою вибраного рядка (нічого не надсилається)"));
    // No tender is shown yet, so all five start disabled; `set_tender` enables four of them
    // through `set_busy` and the folder button on its own.
    for (QPushButton* b : {m_build_btn, m_add_btn, m_fill_btn, m_folder_btn, m_ask_btn}) {
        b->setEnabled(false);
        row->addWidget(b);
    }
    row->addStretch(1);
    m_progress = plain_text::label(new QLabel);
    m_progress->setStyleSheet(QStringLiteral("font-weight: bold; color: #495057;"));
    row->addWidget(m_progress);
    root->addLayout(row);

    m_table = new QTableWidget(0, 5);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Статус"), QStringLiteral("Група"),
                                        QStringLiteral("Документ / вимога"), QStringLiteral("Цитата з ТД"),
                                        QStringLiteral("Шаблон")});
    common::style_table(m_table);
    m_table->setWordWrap(true);
    m_table->verticalHeader()->setVisible(false);
    // The two long texts share the width the other columns leave; with word wrap on, `fill` then
    // fits the row heights to them.
    m_table->horizontalHeader()->setSectionResizeMode(C_TITLE, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(C_QUOTE, QHeaderView::Stretch);
    root->addWidget(m_table, 1);

    m_note = plain_text::label(new QLabel);
    m_note->setStyleSheet(QStringLiteral("color: #6c757d;"));
    m_note->setWordWrap(true);
    root->addWidget(m_note);

    // `clicked` carries a checked flag that a direct connection would pass on as `quiet`. The
    // lambda keeps the two apart, so a click starts a build that does give its notice.
    connect(m_build_btn, &QPushButton::clicked, this, [this] { on_build(); });
    connect(m_add_btn, &QPushButton::clicked, this, &BidPackWidget::on_add);
    connect(m_fill_btn, &QPushButton::clicked, this, &BidPackWidget::on_fill);
    connect(m_folder_btn, &QPushButton::clicked, this, &BidPackWidget::on_open_folder);
    connect(m_ask_btn, &QPushButton::clicked, this, &BidPackWidget::on_ask);
}

std::string BidPackWidget::key() const
{
    return m_tender ? prozorro::tender_key(*m_tender) : std::string();
}

std::string BidPackWidget::folder() const
{
    return m_tender ? bidpack::pack_folder(*m_tender) : std::string();
}

// `m_worker` is not reset when a build ends or is dropped, so the pointer is handed out only while
// `m_building` holds.
Worker* BidPackWidget::worker() const
{
    return m_building ? m_worker.data() : nullptr;
}

// A build works on a copy of the pack and `built` then replaces all the lines, so a status or a
// line changed meanwhile would be lost; hence the table is locked with the buttons. The folder
// button stays as it is, since opening the folder does not touch the pack.
void BidPackWidget::set_busy(bool busy)
{
    m_building = busy;
    for (QPushButton* b : {m_build_btn, m_add_btn, m_fill_btn, m_ask_btn})
        b->setEnabled(!busy);
    m_table->setEnabled(!busy);
}

void BidPackWidget::set_tender(const Json& t, bool)
{
    // Anything but an object becomes an empty object, so `m_tender` holds a value from here on. It
    // is set before the load below because `key()` reads it.
    m_tender = t.is_object() ? t : Json::object();
    ++m_job; // a build still running for the last tender is dropped
    m_pack = bidpack::load_pack(key());
    // Clears the busy state a build for the last tender may have left; with `m_building` still
    // true, `on_build` below would return at once.
    set_busy(false);
    m_folder_btn->setEnabled(true);
    fill();
    // Comes after `fill`, which clears the progress label for an empty pack and would wipe the
    // build's first message.
    if (m_pack.items.empty())
        on_build(true);
}

void BidPackWidget::on_build(bool quiet)
{
    if (!m_tender || m_building)
        return;
    // The new number makes earlier jobs stale. A build started as 3 no longer counts once
    // `set_tender` has raised `m_job` to 4.
    const unsigned id = ++m_job;
    set_busy(true);
    m_progress->setText(QStringLiteral("⏳ Формую чек-лист…"));
    // The key and the pack are copied into the job, so it never reads the widget's members while
    // the user moves on to another tender.
    m_worker = start_job(
        this, "bidpack",
        [k = key(), saved = m_pack](const util::Job& job) { return build_lines(k, saved, job); },
        while_current<std::vector<bidpack::BidPackItem>>(
            [this, id] { return id == m_job; },
            {.on_result =
                 [this, quiet](std::vector<bidpack::BidPackItem> items) { built(std::move(items), quiet); },
             .on_error =
                 [this](const QString& message) {
                     // A failed build changes neither `m_pack` nor the table; only this text tells
                     // of it.
                     m_progress->setText(QStringLiteral("Помилка: ") + message);
                 },
             .on_progress =
                 [this](int percent, const QString& message) {
                     // The message fills the first marker and the percent the second, the last "%"
                     // staying as the sign: the second report of `build_lines` ends in "30%".
                     m_progress->setText(QStringLiteral("⏳ %1 %2%").arg(message).arg(percent));
                 },
             .on_finished = [this] { set_busy(false); }}));
}

void BidPackWidget::built(std::vector<bidpack::BidPackItem> items, bool quiet)
{
    // An empty result empties the shown table but is not saved, so a pack stored earlier stays in
    // the store.
    m_pack.items = std::move(items);
    if (!m_pack.items.empty())
        save();
    else if (!quiet)
        common::inform(this, TITLE,
                       QStringLiteral("Немає вимог: спершу «Документи → Завантажити → AI-аналіз»."));
    fill();
}

void BidPackWidget::on_add()
{
    if (!m_tender || m_building)
        return;
    const std::optional<QString> text =
        common::ask_text(this, QStringLiteral("Новий рядок"), QStringLiteral("Документ / вимога:"));
    // No answer and an answer of blanks alone both end here, so no line without a title is added.
    if (!text || text->trimmed().isEmpty())
        return;
    bidpack::add_manual(m_pack, text->trimmed().toStdString());
    save();
    fill();
}

void BidPackWidget::on_fill()
{
    if (!m_tender || m_building || m_pack.items.empty())
        return;
    // Gaps in the company's details do not stop the export; they are only named in the closing
    // message.
    const std::vector<std::string> missing = bidpack::missing_company_fields();
    // The export marks the lines as it writes; a failure part-way leaves the shown pack as it was.
    bidpack::BidPack written = m_pack;
    const bidpack::ExportResult r = bidpack::export_pack(*m_tender, written, folder());
    m_pack = std::move(written);
    save();
    fill();
    // The folder is appended after `arg` has run, so a "%1" in its name is left as it stands.
    QString message =
        QStringLiteral("Створено файлів: %1 у папці\n").arg(r.files.size()) + util::qs(r.folder);
    if (!missing.empty())
        message += QStringLiteral("\n\nНе заповнено в «Налаштування → Компанія»: ") +
                   util::qs(util::join(missing, ", ")) + QStringLiteral(" — у довідках стоять прочерки.");
    common::inform(this, TITLE, message);
}

void BidPackWidget::on_open_folder()
{
    const std::string dir = folder();
    if (dir.empty())
        return;
    // The folder may not exist before the first export, so it is made here; one that already
    // exists sets no error.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir), ec);
    if (ec)
        throw util::Error("Не вдалося створити папку " + dir);
    QDesktopServices::openUrl(QUrl::fromLocalFile(util::qs(dir)));
}

void BidPackWidget::on_ask()
{
    const int row = page_kit::selected_row(m_table);
    if (row < 0 || row >= static_cast<int>(m_pack.items.size())) {
        common::inform(this, QStringLiteral("Питання замовнику"),
                       QStringLiteral("Виберіть рядок чек-листа."));
        return;
    }
    // The signal passes a reference into `m_pack`, whose lines the next build replaces, so a
    // receiver that keeps the line needs its own copy.
    emit ask(m_pack.items[static_cast<std::size_t>(row)]);
}

void BidPackWidget::save()
{
    bidpack::save_pack(key(), m_pack);
}

// The line is found by id, not by row, because the status box holds the id from when it was made.
// The redraw brings the row's new colour and the new counts.
void BidPackWidget::set_status(const std::string& id, const std::string& status)
{
    for (bidpack::BidPackItem& line : m_pack.items)
        if (line.id == id)
            line.status = status;
    save();
    fill();
}

void BidPackWidget::fill()
{
    const auto& items = m_pack.items;
    // Going down to no rows first removes the old cells and status boxes, so nothing of an earlier
    // pack is left in a reused row.
    m_table->setRowCount(0);
    m_table->setRowCount(static_cast<int>(items.size()));
    for (int row = 0; row < static_cast<int>(items.size()); ++row) {
        const bidpack::BidPackItem& line = items[static_cast<std::size_t>(row)];
        const QColor color(status_color(line.status));

        auto* status = new QComboBox;
        for (const auto& [value, label] : bidpack::STATUS_LABELS)
            status->addItem(util::qs(label), util::qs(value));
        // Done before the signal is connected; otherwise filling the box would call `set_status`,
        // which saves and comes back into `fill`. A status without a label gives index -1 and
        // leaves the box blank.
        status->setCurrentIndex(status->findData(util::qs(line.status)));
        // The id is captured by value because `line` refers into `m_pack.items`, which may be
        // replaced while the box lives.
        connect(status, &QComboBox::currentIndexChanged, this, [this, status, id = line.id](int) {
            set_status(id, status->currentData().toString().toStdString());
        });
        // The box keeps its own height, centred in a row that a long quote makes tall.
        auto* holder = new QWidget;
        auto* holder_layout = new QVBoxLayout(holder);
        holder_layout->setContentsMargins(2, 0, 2, 0);
        holder_layout->addWidget(status, 0, Qt::AlignVCenter);
        m_table->setCellWidget(row, C_STATUS, holder);

        m_table->setItem(row, C_GROUP, page_kit::cell(util::qs(line.group), color));
        m_table->setItem(row, C_TITLE, page_kit::cell(util::qs(line.title), color));
        QTableWidgetItem* quote = nullptr;
        if (line.quote.empty()) {
            quote = page_kit::cell(QStringLiteral("цитату не знайдено"), color);
            quote->setForeground(QColor(QStringLiteral("#adb5bd")));
        } else {
            // A quote "А" from a document "Б" reads «А» — Б; without a document title the dash
            // goes too.
            quote = page_kit::cell(
                util::qs("«" + line.quote + "»" + (line.doc.empty() ? "" : " — " + line.doc)), color);
        }
        m_table->setItem(row, C_QUOTE, quote);
        m_table->setItem(row, C_TEMPLATE, page_kit::cell(util::qs(template_title(line.template_key)), color));
    }
    // Has to follow the cells, since the heights come from their wrapped texts.
    m_table->resizeRowsToContents();

    if (items.empty()) {
        m_progress->clear();
    } else {
        const bidpack::Progress p = bidpack::progress(items);
        m_progress->setText(QStringLiteral("Готово %1 з %2 (%3%) · чернеток %4 · треба %5")
                                .arg(p.ready)
                                .arg(p.total)
                                .arg(p.pct)
                                .arg(p.draft)
                                .arg(p.todo));
    }
    // Missing company details take the place of the folder path in the note, and the path shows
    // only once none is missing.
    const std::vector<std::string> missing = bidpack::missing_company_fields();
    if (!missing.empty())
        m_note->setText(QStringLiteral("Для довідок заповніть у «Налаштування → Компанія»: ") +
                        util::qs(util::join(missing, ", ")));
    else if (m_tender)
        m_note->setText(QStringLiteral("Папка: ") + util::qs(folder()));
    else
        m_note->clear();
}

} // namespace bidpack_page
