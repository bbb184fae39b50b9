/*
 * Builds the pages of the first-run wizard and saves what they collect. The input pages keep the
 * user's entries in their own widgets; the summary page reads them through pointers when it is
 * shown, and apply() reads them again after an accepted run. Testing the key is the exception,
 * since it stores the key at once, before the wizard is finished. apply() and mark_skipped() set
 * the same stored mark, which wizard_needed() checks first.
 */
#include "service/ui/wizard.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ai/ai.h"
#include "ai/usage.h"
#include "ai/xai_billing.h"
#include "core/config.h"
#include "core/credentials.h"
#include "core/settings_table.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/worker.h"
#include "search/directions.h"
#include "search/presets_catalog.h"
#include "search/profiles.h"

namespace wizard {

namespace {

// Serves both as the visible heading and as the lookup key of the catch-all group in the DirPage
// constructor.
const char* const OTHER_CATEGORY = "Інше";

// rfind() with position 0 can match only at index 0, so this is a starts-with test. The bare
// prefix with nothing after it passes too, and an empty key fails.
bool has_prefix(const std::string& key)
{
    return key.rfind(KEY_PREFIX, 0) == 0;
}

// Merges the key into section `ai` (the store routes it to the credential
// store), unless it is the environment's own. Throws
// credentials::StoreUnavailable.
void store_key(const std::string& key)
{
    // The key field is prefilled with the key in use, so an untouched environment key comes back
    // here from the test or from apply(). Without this return it would be written to the store.
    if (usage::key_only_in_env(key))
        return;
    storage::update_section(usage::AI_SETTINGS.name(), {{usage::keys::XAI_API_KEY.name, key}});
}

// The non-empty lines of the edit, each trimmed: "СКС", a blank line and "  Монтаж " give two
// entries, "СКС" and "Монтаж". An edit holding nothing but blanks gives an empty list, which
// values() then leaves out.
std::vector<std::string> lines_of(const QPlainTextEdit* edit)
{
    std::vector<std::string> out;
    for (const QString& line : edit->toPlainText().split(QLatin1Char('\n'))) {
        const std::string t = util::trim(util::ss(line));
        if (!t.empty())
            out.push_back(t);
    }
    return out;
}

// Joins the lines in the form lines_of() splits again, one entry per line. The widget is made
// without a parent; the page's form layout adopts it when the row is added.
QPlainTextEdit* list_edit(const std::vector<std::string>& lines, int height, const QString& placeholder)
{
    auto* edit = new QPlainTextEdit(util::qs(util::join(lines, "\n")));
    edit->setFixedHeight(height);
    edit->setPlaceholderText(placeholder);
    return edit;
}

// The text a template is found by: its name and phrases, lower-cased.
std::string search_text(const presets_catalog::DirectionTemplate& t)
{
    // The joining space keeps the end of the name and the first phrase apart, so a filter word
    // cannot match across the two.
    return util::lower(t.name + " " + util::join(t.phrases, " "));
}

QWizardPage* intro_page()
{
    auto* page = new QWizardPage;
    page->setTitle(QStringLiteral("Вітаємо у Корвеліні"));
    page->setSubTitle(QStringLiteral("3 короткі кроки — і програма шукатиме "
                                     "тендери саме для вашої компанії."));
    auto* body = new QLabel(QStringLiteral("Що буде далі:<ol>"
                                           "<li><b>Ключ AI</b> (xAI) — для розбивки робіт, кошторису "
                                           "і ризиків. Можна пропустити: пошук і аналіз "
                                           "конкурентів працюють без ключа.</li>"
                                           "<li><b>Профіль компанії</b> — назва і що виконуєте самі "
                                           "(для підпису в запитах КП і поділу робіт "
                                           "«самі / виконавець»).</li>"
                                           "<li><b>Напрями</b> — виберіть готові шаблони "
                                           "(відеоспостереження, СКС, електромонтаж…).</li></ol>"
                                           "Усе можна змінити пізніше в «Налаштуваннях». Дані "
                                           "зберігаються лише на цьому комп'ютері."));
    body->setObjectName(QStringLiteral("intro_text"));
    body->setWordWrap(true);
    body->setTextFormat(Qt::RichText);
    auto* lay = new QVBoxLayout(page);
    lay->addWidget(body);
    lay->addStretch(1);
    return page;
}

} // namespace

bool wizard_needed()
{
    // Only a stored true ends the question here; any other value goes on to the checks below.
    if (storage::get_setting(WIZARD_KEY) == Json(true))
        return false;
    // Either a key or one stored direction is enough to treat the program as set up. The
    // directions are loaded only when there is no key.
    return !usage::get_ai_key() && directions::load().empty();
}

// Writes the same mark as apply(), so a skipped run and a finished one look alike afterwards.
// Nothing is taken from the pages, but a key already stored by the test stays stored.
void mark_skipped()
{
    storage::set_setting(WIZARD_KEY, true);
}

// ---- Key page

KeyPage::KeyPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(QStringLiteral("Крок 1 з 3 — ключ AI (необов'язково)"));
    setSubTitle(util::qs("Ключ можна отримати на " + xai_billing::CONSOLE_URL +
                         " → API Keys. Без ключа AI‑функції вимкнені."));
    auto* lay = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Prefilled with the key in use, so going through the page without touching it passes that key
    // on to validatePage() and apply().
    m_key = new QLineEdit(util::qs(usage::get_ai_key().value_or("")));
    m_key->setObjectName(QStringLiteral("wizard_key"));
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setPlaceholderText(util::qs(KEY_PREFIX + "…  (порожньо — пропустити)"));
    form->addRow(QStringLiteral("Ключ xAI:"), m_key);
    lay->addLayout(form);
    m_test = new QPushButton(QStringLiteral("Перевірити ключ (≈0.001 $)"));
    m_test->setStyleSheet(common::style_button(QStringLiteral("#0b5ed7")));
    auto* row = new QHBoxLayout;
    row->addWidget(m_test);
    row->addStretch(1);
    lay->addLayout(row);
    m_status = plain_text::label(new QLabel); // it shows the AI server's answer to the test
    m_status->setObjectName(QStringLiteral("key_status"));
    m_status->setWordWrap(true);
    lay->addWidget(m_status);
    lay->addStretch(1);
    connect(m_test, &QPushButton::clicked, this, &KeyPage::on_test);
}

// The test, the validation, the summary and apply() all read the key through this method, so they
// judge the same trimmed text.
std::string KeyPage::key() const
{
    return util::trim(util::ss(m_key->text()));
}

// QWizard calls this when the user moves on, and false keeps them on the page. An empty field
// passes because the key is optional. Only the prefix is checked and no server is asked, so a key
// mistyped after the prefix still gets through.
bool KeyPage::validatePage()
{
    const std::string k = key();
    if (k.empty() || has_prefix(k))
        return true;
    m_status->setStyleSheet(QStringLiteral("color:#dc3545;"));
    m_status->setText(
        util::qs("Ключ має починатися з «" + KEY_PREFIX + "». Виправте або залиште поле порожнім."));
    return false;
}

void KeyPage::on_test()
{
    // The button is disabled during a test, but on_test() is public and can be called without it,
    // so a running job is checked here as well. The QPointer becomes null if the worker is
    // deleted.
    if (m_job && m_job->isRunning())
        return;
    // Removes the red that validatePage() may have left, so the progress and result texts are not
    // shown as an error.
    m_status->setStyleSheet(QString());
    const std::string k = key();
    // Stricter than validatePage(): an empty field is refused too, because there is nothing to
    // test.
    if (!has_prefix(k)) {
        m_status->setText(util::qs("Введіть ключ, що починається з «" + KEY_PREFIX + "»."));
        return;
    }
    // The key is stored before the test and stays stored whatever the test shows.
    try {
        // The request below is given no key argument, so the typed key has to be stored before the
        // job starts.
        store_key(k);
    } catch (const credentials::StoreUnavailable& e) {
        m_status->setText(util::qs("✗ " + std::string(e.what())));
        // Leaves before the button is disabled and the job started, so the user can correct the
        // key and press again.
        return;
    }
    m_status->setText(QStringLiteral("Перевіряю…"));
    // Only on_finished enables the button again; the result and error handlers change nothing but
    // the status text.
    m_test->setEnabled(false);
    // The work function captures nothing and so touches no widget; the label and the button are
    // changed in the handlers alone.
    m_job = start_job(
        this, "wizard_test_key",
        [](const util::Job&) {
            ai::RespondOptions o;
            // A short limit keeps the test cheap. The reply's text is ignored by on_result:
            // getting a result at all counts as a working key.
            o.max_tokens = 20;
            o.kind = "test";
            o.model = usage::get_cheap_model();
            return ai::grok_respond_meta("Відповідай одним словом.", "Скажи «працює».", o);
        },
        JobHandlers<ai::AiTextMeta>{
            .on_result =
                [this](const ai::AiTextMeta&) { m_status->setText(QStringLiteral("✓ Ключ працює")); },
            .on_error = [this](const QString& message) { m_status->setText(QStringLiteral("✗ ") + message); },
            .on_finished = [this] { m_test->setEnabled(true); }});
}

// ---- Company page

CompanyPage::CompanyPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(QStringLiteral("Крок 2 з 3 — профіль компанії"));
    setSubTitle(QStringLiteral("Достатньо назви і того, що виконуєте самі. Решту "
                               "— пізніше в «Налаштування → Компанія»."));
    // The stored profile fills the fields, so on a repeated run the user edits what is already
    // there.
    const profiles::CompanyProfile p = profiles::get_company();
    auto* form = new QFormLayout(this);
    m_name = new QLineEdit(util::qs(p.name));
    m_name->setPlaceholderText(QStringLiteral("ТОВ «Ваша компанія»"));
    form->addRow(QStringLiteral("Назва"), m_name);
    m_edrpou = new QLineEdit(util::qs(p.edrpou));
    form->addRow(QStringLiteral("ЄДРПОУ / ІПН"), m_edrpou);
    m_region = new QComboBox;
    // Editable so that a stored region outside DEFAULT_REGIONS can still be shown: on a fixed list
    // setCurrentText() ignores text that is not among the entries.
    m_region->setEditable(true);
    // The empty entry lets the user go back to no region from the list.
    m_region->addItem(QString());
    for (const std::string& r : config::DEFAULT_REGIONS)
        m_region->addItem(util::qs(r));
    m_region->setCurrentText(util::qs(p.region));
    form->addRow(QStringLiteral("Регіон"), m_region);
    m_phone = new QLineEdit(util::qs(p.phone));
    m_phone->setPlaceholderText(QStringLiteral("+380…"));
    form->addRow(QStringLiteral("Телефон"), m_phone);
    m_email = new QLineEdit(util::qs(p.email));
    form->addRow(QStringLiteral("Email"), m_email);
    m_capabilities = list_edit(p.capabilities, 90,
                               QStringLiteral("Що виконуєте самі — по рядку:\nМонтаж відеоспостереження\n"
                                              "Прокладання СКС"));
    form->addRow(QStringLiteral("Виконуємо самі"), m_capabilities);
    m_licenses = list_edit(p.licenses, 60, QStringLiteral("Ліцензії — по рядку (необов'язково)"));
    form->addRow(QStringLiteral("Ліцензії"), m_licenses);
}

std::string CompanyPage::name() const
{
    return util::trim(util::ss(m_name->text()));
}

// Blank fields are left out instead of being passed as empty strings. With only the name "ТОВ А"
// and two capability lines filled, the object holds just "name" and a "capabilities" list of two.
// With everything blank it is empty, and apply() then skips the save.
Json CompanyPage::values() const
{
    Json out = Json::object();
    const std::pair<const char*, std::string> texts[] = {
        {"name", name()},
        {"edrpou", util::trim(util::ss(m_edrpou->text()))},
        {"region", util::trim(util::ss(m_region->currentText()))},
        {"phone", util::trim(util::ss(m_phone->text()))},
        {"email", util::trim(util::ss(m_email->text()))},
    };
    for (const auto& [key, value] : texts)
        if (!value.empty())
            out[key] = value;
    for (const auto& [key, edit] :
         {std::pair{"capabilities", m_capabilities}, std::pair{"licenses", m_licenses}})
        if (const auto lines = lines_of(edit); !lines.empty())
            out[key] = lines;
    return out;
}

// ---- Directions page

DirPage::DirPage(QWidget* parent) : QWizardPage(parent)
{
    setTitle(QStringLiteral("Крок 3 з 3 — напрями"));
    setSubTitle(QStringLiteral("Позначте, що шукати. Фрази і коди CPV уже "
                               "підібрані — можна змінити пізніше."));
    auto* lay = new QVBoxLayout(this);
    m_filter = new QLineEdit;
    m_filter->setObjectName(QStringLiteral("template_filter"));
    m_filter->setPlaceholderText(QStringLiteral("Пошук: «відео», «електро», «пожеж»…"));
    m_filter->setClearButtonEnabled(true);
    lay->addWidget(m_filter);
    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("template_tree"));
    m_tree->setHeaderLabels({QStringLiteral("Шаблон"), QStringLiteral("Активних тендерів")});
    m_tree->setColumnWidth(0, 460);
    lay->addWidget(m_tree, 1);
    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("template_count"));
    lay->addWidget(m_count);

    // Directions are matched to templates by name alone, here for the initial ticks and again in
    // apply(). A stored direction with a template's name shows as ticked even if its phrases were
    // changed.
    std::set<std::string> stored;
    for (const directions::Direction& d : directions::load())
        stored.insert(d.name);
    // One top-level entry per category in catalog order, then "Інше" for the
    // rest.
    std::vector<std::string> categories = presets_catalog::CATEGORIES;
    categories.push_back(OTHER_CATEGORY);
    std::map<std::string, QTreeWidgetItem*> heads;
    QFont bold = m_tree->font();
    bold.setBold(true);
    for (const std::string& c : categories) {
        auto* head = new QTreeWidgetItem(m_tree, {util::qs(c)});
        head->setFont(0, bold);
        // Enabled only: a heading can be neither ticked nor selected, so the ticks belong to
        // template rows alone.
        head->setFlags(Qt::ItemIsEnabled);
        heads[c] = head;
    }
    for (const presets_catalog::DirectionTemplate& t : presets_catalog::TEMPLATES) {
        const auto it = heads.find(t.category);
        // An empty or unknown category falls back to the catch-all heading. That entry was created
        // in the loop above, so the lookup by operator[] finds it and does not insert a null.
        QTreeWidgetItem* head = (t.category.empty() || it == heads.end() || t.category == OTHER_CATEGORY)
                                    ? heads[OTHER_CATEGORY]
                                    : it->second;
        // A count of zero is shown as an empty cell, not as "0".
        auto* item = new QTreeWidgetItem(
            head, {util::qs(t.name), t.active > 0 ? QString::number(t.active) : QString()});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, stored.count(t.name) ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(0, util::qs(util::first_chars(util::join(t.phrases, ", "), 300)));
        // Index i here is the template at index i of the catalog, although the tree shows the rows
        // grouped by category. selected(), item_of() and set_filter() depend on this pairing, so
        // add exactly one entry per template and never reorder the vector.
        m_items.push_back(item);
    }
    // Deleting an item also takes it out of the tree. The map keeps the dead pointers, so it must
    // not be used after this loop.
    for (const std::string& c : categories)
        if (heads[c]->childCount() == 0)
            delete heads[c];
    m_tree->expandAll();

    // Connected after the tree is filled, otherwise setting the check states would run recount()
    // for the rows while they are being built. The call at the end shows the first count.
    connect(m_tree, &QTreeWidget::itemChanged, this, [this] { recount(); });
    connect(m_filter, &QLineEdit::textChanged, this, &DirPage::set_filter);
    recount();
}

// Walks the rows, not the visible tree, so a tick survives being filtered out. Nothing is cached:
// the counter, the summary and apply() each get the state of the moment.
std::vector<std::string> DirPage::selected() const
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->checkState(0) == Qt::Checked)
            out.push_back(presets_catalog::TEMPLATES[i].name);
    return out;
}

// Compares the catalog's exact names; if two templates shared a name, the first would be returned.
QTreeWidgetItem* DirPage::item_of(const std::string& name) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (presets_catalog::TEMPLATES[i].name == name)
            return m_items[i];
    return nullptr;
}

void DirPage::set_filter(const QString& text)
{
    // Both sides are lower-cased, so case does not matter, and the words may stand in any order.
    // An empty filter shows every row, because a condition over no words holds and an empty word
    // is found in any text.
    const std::vector<std::string> words = util::split(util::lower(util::ss(text)), ' ');
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const std::string hay = search_text(presets_catalog::TEMPLATES[i]);
        const bool visible = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
            return hay.find(w) != std::string::npos;
        });
        m_items[i]->setHidden(!visible);
    }
    // Has to follow the loop over the rows, since a heading is shown exactly when at least one of
    // its children is not hidden. This also brings back headings that an earlier filter had
    // hidden.
    for (int c = 0; c < m_tree->topLevelItemCount(); ++c) {
        QTreeWidgetItem* head = m_tree->topLevelItem(c);
        bool any = false;
        for (int k = 0; k < head->childCount() && !any; ++k)
            any = !head->child(k)->isHidden();
        head->setHidden(!any);
    }
}

void DirPage::recount()
{
    const std::size_t n = selected().size();
    m_count->setText(QStringLiteral("Вибрано напрямів: ") + QString::number(n) +
                     (n == 0 ? QStringLiteral(" — можна пропустити і додати пізніше") : QString()));
}

// ---- Summary page

DonePage::DonePage(const KeyPage* key, const CompanyPage* company, const DirPage* dirs, QWidget* parent)
    : QWizardPage(parent), m_key(key), m_company(company), m_dirs(dirs)
{
    // The page only borrows the pointers to the other pages and reads nothing from them yet; the
    // summary text is filled in by initializePage().
    setTitle(QStringLiteral("Готово"));
    auto* lay = new QVBoxLayout(this);
    m_summary = new QLabel;
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setWordWrap(true);
    // Because the label reads its text as markup, initializePage() must escape the company and
    // direction names; an ampersand or angle bracket in a name could otherwise distort the
    // summary.
    m_summary->setTextFormat(Qt::RichText);
    lay->addWidget(m_summary);
    m_search = new QCheckBox(QStringLiteral("Одразу знайти тендери за вибраними напрямами"));
    m_search->setObjectName(QStringLiteral("run_search"));
    lay->addWidget(m_search);
    lay->addStretch(1);
}

// QWizard calls this when the user arrives by going forward, so after stepping back and changing
// something the summary is built anew. The search box is reset at the same time, which drops an
// earlier choice made there.
void DonePage::initializePage()
{
    const std::vector<std::string> chosen = m_dirs->selected();
    const std::string company = m_company->name();
    std::string dirs = std::to_string(chosen.size());
    if (!chosen.empty()) {
        // Names at most five directions; the minimum keeps the end iterator inside a shorter list.
        // Seven chosen give "7 (" with five names and "…)", two give both names without the
        // ellipsis, and none gives just "0".
        const std::vector<std::string> first(chosen.begin(),
                                             chosen.begin() + std::min<std::size_t>(5, chosen.size()));
        dirs += " (" + util::html_escape(util::join(first, ", ")) + (chosen.size() > 5 ? "…" : "") + ")";
    }
    const std::vector<std::string> lines = {
        "<b>Ключ AI:</b> " + std::string(m_key->key().empty()
                                             ? "не вказано — AI‑функції вимкнені (можна додати пізніше)"
                                             : "вказано"),
        "<b>Компанія:</b> " + (company.empty() ? std::string("не вказано — у запитах КП буде "
                                                             "запропоновано вписати назву")
                                               : util::html_escape(company)),
        "<b>Напрями:</b> " + dirs,
        "",
        "Натисніть «Завершити», щоб зберегти.",
    };
    m_summary->setText(util::qs(util::join(lines, "<br>")));
    // With no direction chosen there is nothing to search for, so the box is both disabled and
    // unticked.
    m_search->setEnabled(!chosen.empty());
    m_search->setChecked(!chosen.empty());
}

// ---- The wizard

FirstRunWizard::FirstRunWizard(QWidget* parent) : QWizard(parent)
{
    setWindowTitle(QStringLiteral("Майстер першого запуску"));
    setWizardStyle(QWizard::ModernStyle);
    resize(760, 600);
    setButtonText(QWizard::NextButton, QStringLiteral("Далі >"));
    setButtonText(QWizard::BackButton, QStringLiteral("< Назад"));
    setButtonText(QWizard::FinishButton, QStringLiteral("Завершити"));
    // Skipping is the wizard's ordinary cancel, so the run does not end accepted.
    setButtonText(QWizard::CancelButton, QStringLiteral("Пропустити"));
    m_key = new KeyPage;
    m_company = new CompanyPage;
    m_dirs = new DirPage;
    // Must come after the three pages above, because it keeps the pointers passed here.
    m_done = new DonePage(m_key, m_company, m_dirs);
    // addPage() hands each page to the wizard, which then owns it; the order of the calls is the
    // order the user sees.
    addPage(intro_page());
    addPage(m_key);
    addPage(m_company);
    addPage(m_dirs);
    addPage(m_done);
}

// Saves the key, then the company, then the directions, and sets the mark last. The values are
// read from the live pages, so the wizard must still exist. A second call adds no direction twice,
// because the stored names are loaded afresh.
WizardOutcome FirstRunWizard::apply()
{
    WizardOutcome out;
    const std::string k = m_key->key();
    // Says only that something was entered. It stays true when the store refuses the key, so the
    // caller has to look at key_note as well.
    out.key = !k.empty();
    // A store that cannot keep the key refuses it alone: the profile and the
    // directions still go in.
    if (has_prefix(k)) {
        try {
            store_key(k);
        } catch (const credentials::StoreUnavailable& e) {
            out.key_note = e.what();
        }
    }

    const Json company = m_company->values();
    // Reports the name alone, while the save below happens for any filled field: with just a phone
    // entered this is false and the phone is still saved.
    out.company = !m_company->name().empty();
    if (!company.empty())
        profiles::save_company(company);

    std::vector<directions::Direction> list = directions::load();
    std::set<std::string> stored;
    for (const directions::Direction& d : list)
        stored.insert(d.name);
    // Ticks only add: unticking a direction that is already stored does not remove it. With A
    // stored and A and B ticked, B is reported as added and the saved list is A, B, with the
    // stored A left as it was.
    for (const std::string& name : m_dirs->selected())
        if (!stored.count(name)) {
            out.added.push_back(name);
            list.push_back(directions::preset(name));
        }
    if (!out.added.empty())
        directions::save(list);

    // Set last, so an exception from one of the saves above leaves the wizard unmarked.
    storage::set_setting(WIZARD_KEY, true);
    // Counts every ticked template, not just the new ones, so a search can be asked for even when
    // nothing was added.
    out.run_search = m_done->search_box()->isChecked() && !m_dirs->selected().empty();
    return out;
}

} // namespace wizard
