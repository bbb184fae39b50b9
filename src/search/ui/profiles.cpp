/*
 * Builds the forms for the company profile and for the search directions, and carries their values
 * between widgets and stored data. Static tables of keys drive both: each row makes a widget kept
 * in a map under its JSON key, and filling and reading go through that key. The directions editor
 * holds a working list in memory and one form for the entry at `m_index`; the form is written back
 * to that entry before another is shown, added, probed or saved. The template dialog keeps the
 * user's edits apart from the catalog, by template name, and merges them when the caller asks for
 * the chosen directions.
 */
#include "search/ui/profiles.h"

#include <algorithm>
#include <utility>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "core/worker.h"
#include "search/cpv.h"
#include "search/filters.h"
#include "search/profiles.h"

namespace profiles {

namespace {

const QString GREEN = QStringLiteral("#2b8a3e");
const QString BLUE = QStringLiteral("#0b5ed7");
const QString RED = QStringLiteral("#c62828");

// --- company page ---

struct TextField
{
    // The name of the field in the profile's JSON and the key of its widget in `m_texts`, so
    // load(), on_save() and field() all depend on this spelling.
    const char* key;
    const char* label;
    const char* placeholder;
};

// The order here is the order of the rows on the page. on_save() walks COMPANY_DEFAULTS, not this
// table, so a new row is stored only if its key is among those defaults too.
const TextField TEXT_FIELDS[] = {
    {"name", "Назва", "ТОВ «…»"},
    {"edrpou", "ЄДРПОУ / ІПН", nullptr},
    {"region", "Регіон", "напр. Київська область"},
    {"contact_person", "Контактна особа", nullptr},
    {"phone", "Телефон", nullptr},
    {"email", "Email", nullptr},
    {"legal_address", "Юр. адреса", "юридична адреса — для довідок пакета подання"},
    {"director", "Підписант (ПІБ)", "ПІБ підписанта"},
    {"director_position", "Посада підписанта", nullptr},
    {"iban", "IBAN", "UA…"},
    {"bank", "Банк", nullptr},
};

struct ListField
{
    // Plays the same part as in TextField, with the widget in `m_lists`; the value under it is an
    // array of strings, edited one per line.
    const char* key;
    const char* label;
    const char* placeholder;
    int height;
    const char* tip;
};

const ListField LIST_FIELDS_UI[] = {
    {"capabilities", "Можливості",
     "Що виконуєте самі — по рядку:\nМонтаж відеоспостереження\nПрокладання кабельних трас", 110,
     "Типи робіт, які компанія виконує власними силами"},
    {"licenses", "Ліцензії",
     "Ваші ліцензії/дозволи — по рядку:\nЛіцензія ДСНС (монтаж систем протипожежного захисту)", 90, nullptr},
    {"staff", "Персонал", "Персонал — по рядку: «Електромонтажник — 4»", 80, nullptr},
    {"equipment", "Техніка", "Техніка — по рядку: «Автовишка 18 м»", 80, nullptr},
};

// Turns the whole profile into JSON to reach a member by its name, which saves a branch for each
// field. A key that is missing or holds something other than a string gives "".
std::string text_value(const CompanyProfile& p, const std::string& key)
{
    const Json j = p;
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// --- directions ---

struct ListSpec
{
    // The key of the ticked values in a direction's JSON. The unticked ones lie under the same key
    // with "_off" added: "cpvs" goes with "cpvs_off".
    const char* field;
    const char* title;
    checklist::ChecklistEdit::Kind kind;
    const char* placeholder; // nullptr: the checklist's own
    // The list's height in the directions editor; the next field is the lower one for the template
    // dialog, which asks for the compact form.
    int height;
    int compact_height;
};

// The lists stand on the form in this order. The "cpvs" row must stay, and stay of kind cpv:
// building it also makes the subcodes box, which load() and state() use without a null test.
const ListSpec FIELDS[] = {
    {"phrases", "Фрази (кожна — окремий пошук)", checklist::ChecklistEdit::Kind::text,
     "+ своя фраза (2–3 слова)", 130, 110},
    {"cpvs", "Коди CPV", checklist::ChecklistEdit::Kind::cpv, nullptr, 180, 160},
    {"exclude", "Виключити (слова в назві)", checklist::ChecklistEdit::Kind::text, "+ слово-виключення", 80,
     60},
    {"work_types", "Типи робіт", checklist::ChecklistEdit::Kind::text, "+ тип робіт", 90, 70},
};

// Accepts whatever the JSON holds: a value that is no array gives an empty list, and elements that
// are not strings are skipped, so ["a", 5, "b"] gives {"a", "b"}.
std::vector<std::string> strings_of(const Json& v)
{
    std::vector<std::string> out;
    if (v.is_array())
        for (const Json& e : v)
            if (e.is_string())
                out.push_back(e.get<std::string>());
    return out;
}

// The name is the sole link between a direction and its template, so a renamed direction finds
// none. The pointer leads into PRESETS and is not the caller's to delete; an unknown name gives
// nullptr.
const presets_catalog::DirectionTemplate* find_template(const std::string& name)
{
    for (const auto& t : directions::PRESETS)
        if (t.name == name)
            return &t;
    return nullptr;
}

// Tells whether a direction has anything to search by. Unticked terms lie in `phrases_off` and
// `cpvs_off` and do not count, nor do exclusions or work types; save(), collect() and on_probe()
// all decide by this test.
bool has_terms(const directions::Direction& d)
{
    return !d.phrases.empty() || !d.cpvs.empty();
}

// Both marks can appear together: a switched-off direction "X" with no ticked term reads "X  ⚠ без
// фраз  (вимк.)".
std::string entry_text(const directions::Direction& d)
{
    std::string s = d.name;
    if (!has_terms(d))
        s += "  ⚠ без фраз";
    if (!d.enabled)
        s += "  (вимк.)";
    return s;
}

// `middle` must bring its own spaces, as nothing is put between the parts: with 40 templates in 6
// categories, " шаблонів у " gives "40 шаблонів у 6 категоріях".
QString templates_summary(const char* middle)
{
    return QStringLiteral("%1%2%3%4")
        .arg(directions::PRESETS.size())
        .arg(QString::fromUtf8(middle))
        .arg(directions::CATEGORIES.size())
        .arg(QStringLiteral(" категоріях"));
}

} // namespace

// The counterpart of lines(): one value per line. A value with a line break inside would come back
// as two. The editor is made without a parent and gets one when its layout is placed on a widget.
QPlainTextEdit* list_edit(const std::vector<std::string>& values, const QString& placeholder, int height)
{
    auto* edit = new QPlainTextEdit(util::qs(util::join(values, "\n")));
    edit->setPlaceholderText(placeholder);
    edit->setFixedHeight(height);
    return edit;
}

// Lines are trimmed and blank ones dropped, so "a\n\n  b " gives {"a", "b"}. Order and repeats are
// kept.
std::vector<std::string> lines(const QPlainTextEdit* editor)
{
    std::vector<std::string> out;
    for (const std::string& line : util::split(util::ss(editor->toPlainText()), '\n')) {
        std::string t = util::trim(line);
        if (!t.empty())
            out.push_back(std::move(t));
    }
    return out;
}

// Rearranges the template's counts by code for the labels. If a code is listed twice, the later
// entry wins.
checklist::CpvStats template_stats(const presets_catalog::DirectionTemplate& t)
{
    checklist::CpvStats stats;
    for (const auto& s : t.cpv_stats)
        stats[s.code] = {s.exact, s.with_sub};
    return stats;
}

// ---------------------------------------------------------------- CompanyWidget

CompanyWidget::CompanyWidget(QWidget* parent) : QWidget(parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(common::hint_label(
        QStringLiteral(
            "Заповніть один раз — за цим профілем роботи діляться на «самі» / «потрібен виконавець»."),
        QStringLiteral(
            "Можливості й ліцензії порівнюються з вимогами кожної роботи. Якщо ліцензії немає — робота "
            "позначається «потрібен виконавець». Дані зберігаються лише локально.")));

    auto* form = new QFormLayout;
    // The pointer goes into the map under the field's key at once, since no other member refers to
    // this editor; the form owns the widget itself.
    for (const TextField& f : TEXT_FIELDS) {
        auto* edit = new QLineEdit;
        if (f.placeholder)
            edit->setPlaceholderText(QString::fromUtf8(f.placeholder));
        m_texts[f.key] = edit;
        form->addRow(QString::fromUtf8(f.label), edit);
    }
    m_vat = new QCheckBox(QStringLiteral("Платник ПДВ"));
    m_vat->setToolTip(
        QStringLiteral("Для платника ПДВ ціни КП з ПДВ порівнюються без ПДВ (вхідний ПДВ відшкодовується)"));
    form->addRow(m_vat);
    m_margin = forms::spin(0, 100, 0, 2, 1, " %");
    m_margin->setToolTip(QStringLiteral("Цільова маржа — орієнтир у «Рішенні»"));
    form->addRow(QStringLiteral("Цільова маржа"), m_margin);
    for (const ListField& f : LIST_FIELDS_UI) {
        auto* edit = list_edit({}, QString::fromUtf8(f.placeholder), f.height);
        if (f.tip)
            edit->setToolTip(QString::fromUtf8(f.tip));
        m_lists[f.key] = edit;
        form->addRow(QString::fromUtf8(f.label), edit);
    }
    lay->addLayout(form);

    auto* row = new QHBoxLayout;
    m_save_btn = new QPushButton(QStringLiteral("Зберегти профіль"));
    m_save_btn->setStyleSheet(common::style_button(GREEN));
    m_status = new QLabel;
    row->addWidget(m_save_btn);
    row->addWidget(m_status, 1);
    lay->addLayout(row);
    lay->addStretch(1);

    connect(m_save_btn, &QPushButton::clicked, this, &CompanyWidget::on_save);
    // Comes last because it writes into the widgets made above, the tax box and the margin
    // included.
    load();
}

void CompanyWidget::load()
{
    // One copy of the profile fills all the widgets, so they show a single state of it. Text typed
    // but not saved is overwritten.
    const CompanyProfile p = get_company();
    for (const auto& [key, edit] : m_texts)
        edit->setText(util::qs(text_value(p, key)));
    m_vat->setChecked(p.vat_payer);
    m_margin->setValue(p.self_margin_pct);
    for (const auto& [key, edit] : m_lists)
        edit->setPlainText(util::qs(util::join(list_field(p, key), "\n")));
}

void CompanyWidget::on_save()
{
    // Starts empty, so a default key that has no widget on this page is absent from what
    // save_company() receives. A field added to the form needs an entry in one of the tables or a
    // branch of its own below.
    Json values = Json::object();
    // In the stored order of the profile's fields.
    for (const auto& [key, fallback] : COMPANY_DEFAULTS.items()) {
        if (const auto t = m_texts.find(key); t != m_texts.end())
            values[key] = util::trim(util::ss(t->second->text()));
        else if (const auto l = m_lists.find(key); l != m_lists.end())
            values[key] = lines(l->second);
        else if (key == "vat_payer")
            values[key] = m_vat->isChecked();
        else if (key == "self_margin_pct")
            values[key] = m_margin->value();
    }
    save_company(values);
    m_status->setText(QStringLiteral("Збережено ✓"));
    // Sent after save_company() has returned, so a listener that reads the profile again does so
    // after the write.
    emit saved();
}

// Finds a widget by the profile key it edits, using the same order of lookups as on_save(). An
// unknown name gives nullptr, and the caller has to cast to the concrete widget type.
QWidget* CompanyWidget::field(const std::string& name) const
{
    if (const auto t = m_texts.find(name); t != m_texts.end())
        return t->second;
    if (const auto l = m_lists.find(name); l != m_lists.end())
        return l->second;
    if (name == "vat_payer")
        return m_vat;
    if (name == "self_margin_pct")
        return m_margin;
    return nullptr;
}

// ---------------------------------------------------------------- DirectionChecklist

DirectionChecklist::DirectionChecklist(bool compact, QWidget* parent) : QWidget(parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    for (const ListSpec& f : FIELDS) {
        // A null placeholder becomes an empty QString, which leaves the choice of text to the
        // list. Only the code list gets a labelling function, and at this point one without
        // counts; load() replaces it for each direction.
        auto* list = new checklist::ChecklistEdit(
            QString::fromUtf8(f.title), f.kind, f.placeholder ? QString::fromUtf8(f.placeholder) : QString(),
            compact ? f.compact_height : f.height,
            f.kind == checklist::ChecklistEdit::Kind::cpv ? checklist::cpv_info_fn() : checklist::InfoFn());
        m_lists[f.field] = list;
        lay->addWidget(list);
        // One signal is passed straight on as another, so the owner has a single `changed` to
        // watch for all the lists and for the subcodes box.
        connect(list, &checklist::ChecklistEdit::changed, this, &DirectionChecklist::changed);
        // Handled inside the loop so that the box stands right under the code list and above the
        // lists that follow it.
        if (f.kind == checklist::ChecklistEdit::Kind::cpv) {
            m_sub = new QCheckBox(QStringLiteral("Шукати CPV разом з підкодами"));
            m_sub->setChecked(true);
            m_sub->setToolTip(QStringLiteral(
                "Prozorro шукає лише ТОЧНИЙ код позиції: за 45000000-7 знаходить ~80 активних тендерів, а "
                "разом "
                "з усіма підкодами 45… — ~1700. Тому програма додає в запит усі підкоди з ДК 021."));
            lay->addWidget(m_sub);
            connect(m_sub, &QCheckBox::toggled, this, &DirectionChecklist::changed);
        }
    }
}

void DirectionChecklist::load(const Json& d, const checklist::CpvStats& stats,
                              const std::vector<std::string>& standard)
{
    // Must come before set_items(): set_info() merely stores the function and does not touch rows
    // that exist. In the other order the new rows would be built with the labels of the direction
    // shown before. It runs even when `stats` is empty, to drop the earlier counts.
    m_lists.at("cpvs")->set_info(checklist::cpv_info_fn(stats, standard));
    for (const ListSpec& f : FIELDS) {
        const std::string key = f.field;
        // `d` must be a JSON object, since value() throws on other types. A missing key empties
        // the list, which is how the editor clears the form with an empty object.
        m_lists.at(key)->set_items(strings_of(d.value(key, Json::array())),
                                   strings_of(d.value(key + "_off", Json::array())));
    }
    // Without the blocker setChecked() would send `changed` for a fill made by the program. The
    // lists need none, as set_items() is silent by itself.
    const QSignalBlocker block(m_sub);
    // Subcodes are on unless switched off expressly: {} , null and true all tick the box, false
    // clears it. contains() has to be tested first, because operator[] on a const object requires
    // the key to exist.
    m_sub->setChecked(!d.contains("cpv_sub") || d["cpv_sub"].is_null() || d["cpv_sub"] == true);
}

// Gives the searched terms alone: `cpv_sub` and, for each list, its ticked and unticked values.
// Name, licences, sources and the rest are absent, so a caller merges this into a fuller object
// before making a direction of it. load() accepts the result as it is.
Json DirectionChecklist::state() const
{
    Json s = Json::object();
    s["cpv_sub"] = m_sub->isChecked();
    for (const ListSpec& f : FIELDS) {
        const std::string key = f.field;
        s[key] = m_lists.at(key)->checked();
        s[key + "_off"] = m_lists.at(key)->unchecked();
    }
    return s;
}

// Looks up by the JSON key, such as "phrases"; the list stays owned by this widget, and an unknown
// key gives nullptr.
checklist::ChecklistEdit* DirectionChecklist::list(const std::string& field) const
{
    const auto it = m_lists.find(field);
    return it == m_lists.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- TemplatePickerDialog

TemplatePickerDialog::TemplatePickerDialog(QWidget* parent, const std::vector<std::string>& existing)
    : QDialog(parent), m_existing(existing.begin(), existing.end())
{
    setWindowTitle(QStringLiteral("Шаблони напрямів"));
    common::resize_within_screen(this, 1100, 720);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(common::hint_label(
        templates_summary(" шаблонів у ") + QStringLiteral("."),
        QStringLiteral(
            "Позначте галочками потрібні напрями зліва. Праворуч — склад вибраного шаблону: зніміть "
            "галочки з зайвих фраз/кодів або додайте свої — додасться саме так. «Активних» — скільки "
            "активних тендерів знаходять коди CPV шаблону (з підкодами) на дату перевірки каталогу.")));

    m_search = new QLineEdit;
    m_search->setClearButtonEnabled(true);
    m_search->setPlaceholderText(
        QStringLiteral("Пошук: назва, фраза або CPV (напр. «генератор», «малярні», «45440000»)"));
    lay->addWidget(m_search);

    auto* split = new QSplitter(Qt::Horizontal);
    m_tree = new QTreeWidget;
    m_tree->setColumnCount(3);
    m_tree->setHeaderLabels(
        {QStringLiteral("Шаблон"), QStringLiteral("Активних"), QStringLiteral("Фраз / CPV")});
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);

    // Categories in catalog order; templates of an unknown category go under "Інше" at the end.
    std::vector<std::string> cats = directions::CATEGORIES;
    for (const auto& t : directions::PRESETS)
        if (std::find(directions::CATEGORIES.begin(), directions::CATEGORIES.end(), t.category) ==
            directions::CATEGORIES.end()) {
            // Added once, however many templates need it, and not at all when the catalog has a
            // category of that very name.
            if (std::find(cats.begin(), cats.end(), std::string("Інше")) == cats.end())
                cats.push_back("Інше");
        }
    // Must judge a category as known in the same way as the loop above. A template whose result is
    // not in `cats` would get no row and leave a null in `m_items`.
    auto category_of = [](const presets_catalog::DirectionTemplate& t) {
        return std::find(directions::CATEGORIES.begin(), directions::CATEGORIES.end(), t.category) !=
                       directions::CATEGORIES.end()
                   ? t.category
                   : std::string("Інше");
    };
    // Entry i belongs to PRESETS[i], whatever the order of the rows in the tree. set_filter() and
    // selected() use the entries without a null test, so the loops below have to fill each of
    // them.
    m_items.assign(directions::PRESETS.size(), nullptr);
    for (const std::string& cat : cats) {
        int n = 0;
        for (const auto& t : directions::PRESETS)
            n += category_of(t) == cat ? 1 : 0;
        auto* cat_item = new QTreeWidgetItem(m_tree);
        cat_item->setText(0, util::qs(cat + "  (" + std::to_string(n) + ")"));
        QFont bold = cat_item->font(0);
        bold.setBold(true);
        cat_item->setFont(0, bold);
        // Enabled alone: a category can be neither selected nor ticked. It also carries no index
        // in Qt::UserRole, and on_current() tells it from a template by that.
        cat_item->setFlags(Qt::ItemIsEnabled);
        m_categories.push_back(cat_item);
        for (std::size_t i = 0; i < directions::PRESETS.size(); ++i) {
            const auto& t = directions::PRESETS[i];
            if (category_of(t) != cat)
                continue;
            auto* item = new QTreeWidgetItem(cat_item);
            // A template already in use is just greyed and marked. It can still be ticked, and
            // then gives a second direction of the same name.
            const bool added = m_existing.count(t.name) > 0;
            item->setText(0, util::qs(added ? t.name + "  (вже додано)" : t.name));
            if (added)
                item->setForeground(0, QColor(Qt::gray));
            // A count of zero or less leaves the cell blank instead of claiming that nothing is
            // found; head_text() shows "?" for the same case.
            item->setText(1, t.active > 0 ? QString::number(t.active) : QString());
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            item->setText(2, QStringLiteral("%1 / %2").arg(t.phrases.size()).arg(t.cpvs.size()));
            item->setToolTip(0, util::qs(util::join(t.phrases, ", ")));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            // Needed even though it means "no tick": the item flag permits ticking, but the tree
            // draws a box only for an item that has a check state.
            item->setCheckState(0, Qt::Unchecked);
            item->setData(0, Qt::UserRole, static_cast<int>(i));
            m_items[i] = item;
        }
    }
    // One lower-case text per template, in the order of PRESETS, prepared once so that typing in
    // the search field costs only substring searches. The line breaks between the parts keep a
    // search word from matching across the end of one phrase and the start of the next.
    m_haystacks.reserve(directions::PRESETS.size());
    for (const auto& t : directions::PRESETS) {
        std::string hay = t.name;
        for (const auto& p : t.phrases)
            hay += "\n" + p;
        for (const auto& c : t.cpvs)
            hay += "\n" + c + "\n" + cpv::cpv_name(c);
        m_haystacks.push_back(util::lower(hay));
    }
    m_tree->expandAll();
    split->addWidget(m_tree);

    auto* right = new QWidget;
    auto* right_lay = new QVBoxLayout(right);
    m_head = new QLabel(QStringLiteral(
        "<i>Виберіть шаблон зліва, щоб побачити й налаштувати фрази, коди CPV і виключення.</i>"));
    m_head->setTextFormat(Qt::RichText);
    m_head->setWordWrap(true);
    right_lay->addWidget(m_head);
    m_check = new DirectionChecklist(true);
    // Stays disabled until a template is shown, since without `m_current` an edit would belong to
    // nothing.
    m_check->setEnabled(false);
    right_lay->addWidget(m_check);
    m_reset_btn = new QPushButton(QStringLiteral("Скинути до шаблону"));
    m_reset_btn->setEnabled(false);
    right_lay->addWidget(m_reset_btn, 0, Qt::AlignLeft);
    right_lay->addStretch(1);
    auto* right_scroll = new QScrollArea;
    right_scroll->setWidgetResizable(true);
    right_scroll->setWidget(right);
    split->addWidget(right_scroll);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    split->setSizes({560, 540});
    lay->addWidget(split, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_add_btn = new QPushButton(QStringLiteral("Додати"));
    m_add_btn->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Скасувати"));
    buttons->addWidget(m_add_btn);
    buttons->addWidget(cancel);
    lay->addLayout(buttons);

    // Signals are connected after the tree is filled, so building the rows does not recount the
    // ticks for each item; the one call at the end of the constructor sets the button's first
    // state.
    connect(m_search, &QLineEdit::textChanged, this, &TemplatePickerDialog::set_filter);
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item, QTreeWidgetItem*) { on_current(item); });
    // itemChanged also comes for changes other than ticks. That does no harm, because
    // renew_add_button() counts anew and does not adjust a running number.
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int) { renew_add_button(); });
    connect(m_check, &DirectionChecklist::changed, this, &TemplatePickerDialog::on_checklist_changed);
    connect(m_reset_btn, &QPushButton::clicked, this, [this] {
        if (m_current.empty())
            return;
        // The edits have to go first: show_template() prefers an entry in `m_custom` and would
        // bring the same edits back. The template's tick is left as it was.
        m_custom.erase(m_current);
        if (const auto* t = find_template(m_current))
            show_template(*t);
    });
    connect(m_add_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    renew_add_button();
}

void TemplatePickerDialog::set_filter(const QString& text)
{
    // Every word must occur somewhere in the template's text, in any order and also as part of a
    // word: "генератор 4544" needs both pieces. An empty field shows everything, since an empty
    // list of words, or an empty word, matches any text.
    const std::vector<std::string> words = util::split(util::collapse_ws(util::lower(util::ss(text))), ' ');
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const bool visible = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
            return m_haystacks[i].find(w) != std::string::npos;
        });
        m_items[i]->setHidden(!visible);
    }
    // Runs after the templates are settled, because a category is shown only while at least one of
    // its children is. It is opened again as well, so that matches under a folded category can be
    // seen.
    for (QTreeWidgetItem* cat : m_categories) {
        bool any = false;
        for (int i = 0; i < cat->childCount() && !any; ++i)
            any = !cat->child(i)->isHidden();
        cat->setHidden(!any);
        cat->setExpanded(true);
    }
}

// The names come in catalog order, not in the order of ticking, and include rows the search has
// hidden.
std::vector<std::string> TemplatePickerDialog::selected() const
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->checkState(0) == Qt::Checked)
            out.push_back(directions::PRESETS[i].name);
    return out;
}

// Starts from the preset and lays the user's edits over it key by key, so what the checklist does
// not cover, such as the licences, stays as the preset has it. Edits are used for ticked templates
// alone; those of a template unticked later are passed over.
std::vector<directions::Direction> TemplatePickerDialog::chosen() const
{
    std::vector<directions::Direction> out;
    for (const std::string& name : selected()) {
        directions::Direction d = directions::preset(name);
        if (const auto it = m_custom.find(name); it != m_custom.end()) {
            Json j = d;
            for (const auto& [key, value] : it->second.items())
                j[key] = value;
            // The merged JSON goes through normalize_direction(), the same way by which the editor
            // makes a direction from its form.
            d = directions::normalize_direction(j);
        }
        out.push_back(std::move(d));
    }
    return out;
}

// Relies on `m_items` running parallel to PRESETS. For an unknown name it gives nullptr, and
// set_ticked() and preview() then do nothing.
QTreeWidgetItem* TemplatePickerDialog::item_of(const std::string& name) const
{
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (directions::PRESETS[i].name == name)
            return m_items[i];
    return nullptr;
}

void TemplatePickerDialog::set_ticked(const std::string& name, bool on)
{
    if (QTreeWidgetItem* item = item_of(name))
        item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

void TemplatePickerDialog::preview(const std::string& name)
{
    // Goes through the tree's current item and not directly to show_template(), so the highlighted
    // row and the right-hand side agree.
    if (QTreeWidgetItem* item = item_of(name))
        m_tree->setCurrentItem(item);
}

void TemplatePickerDialog::on_current(QTreeWidgetItem* item)
{
    if (!item || !item->data(0, Qt::UserRole).isValid())
        return; // a category row changes nothing
    show_template(directions::PRESETS[static_cast<std::size_t>(item->data(0, Qt::UserRole).toInt())]);
}

void TemplatePickerDialog::show_template(const presets_catalog::DirectionTemplate& t)
{
    m_current = t.name;
    // An edited template is loaded from its stored state in full, which works because state()
    // writes every list, ticked and unticked. Counts and standard codes still come from the
    // catalog entry, so the labels are the same for both.
    const auto custom = m_custom.find(t.name);
    // While this is set, on_checklist_changed() ignores signals. Otherwise merely looking at a
    // template could record it as edited and tick it.
    m_loading = true;
    m_check->load(custom != m_custom.end() ? custom->second : Json(t), template_stats(t), t.cpv_standard);
    m_loading = false;
    m_check->setEnabled(true);
    m_reset_btn->setEnabled(custom != m_custom.end());
    m_head->setText(head_text(t, custom != m_custom.end()));
}

QString TemplatePickerDialog::head_text(const presets_catalog::DirectionTemplate& t, bool customised) const
{
    // Names, categories and licences are escaped because the label reads rich text. The three
    // values go into one arg() call, which replaces the markers in a single pass, so a "%2" inside
    // a name would stay plain text.
    QString s =
        QStringLiteral("<h3>%1</h3><span style=\"color:#6c757d\">%2 • активних тендерів за CPV шаблону: "
                       "<b>%3</b>")
            .arg(util::qs(util::html_escape(t.name)), util::qs(util::html_escape(t.category)),
                 t.active > 0 ? QString::number(t.active) : QStringLiteral("?"));
    if (t.licenses && !t.licenses->empty())
        s += QStringLiteral(" • ліцензії: ") + util::qs(util::html_escape(util::join(*t.licenses, ", ")));
    s += QStringLiteral("</span>");
    if (customised)
        s += QStringLiteral("<br><span style=\"color:%1\">✎ змінено вами</span>").arg(BLUE);
    return s;
}

void TemplatePickerDialog::on_checklist_changed()
{
    if (m_loading || m_current.empty())
        return;
    // Read before the assignment below, which creates the entry and would make the count 1 in any
    // case.
    const bool was_customised = m_custom.count(m_current) > 0;
    // The whole state is kept, not the difference. A template therefore stays marked as edited
    // even when the user puts every tick back, until the reset button removes the entry.
    m_custom[m_current] = m_check->state();
    m_reset_btn->setEnabled(true);
    const auto* t = find_template(m_current);
    // The heading changes with the first edit alone: its one part that depends on edits is the
    // note that there are some.
    if (t && !was_customised)
        m_head->setText(head_text(*t, true));
    // An edit counts as choosing the template. If the user has unticked it since, the next edit
    // ticks it again; the button's number follows through itemChanged.
    set_ticked(m_current, true);
}

void TemplatePickerDialog::renew_add_button()
{
    const std::size_t n = selected().size();
    m_add_btn->setEnabled(n > 0);
    m_add_btn->setText(n > 0 ? QStringLiteral("Додати (%1)").arg(n) : QStringLiteral("Додати"));
}

// ---------------------------------------------------------------- DirectionsEditor

DirectionsEditor::DirectionsEditor(QWidget* parent, bool show_save) : QWidget(parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(common::hint_label(
        QStringLiteral("Напрям = що шукати і ким закривати роботи."),
        QStringLiteral(
            "Фрази — по одній на рядок, кожна шукається окремо (2–3 слова, без зайвих слів: Prozorro "
            "шукає всі слова фрази разом). CPV — коди з контрольною цифрою. Виключити — слова в назві, з "
            "якими тендер не показувати.")));

    auto* split = new QSplitter(Qt::Horizontal);
    auto* left = new QWidget;
    auto* left_lay = new QVBoxLayout(left);
    left_lay->setContentsMargins(0, 0, 0, 0);
    m_list = new QListWidget;
    left_lay->addWidget(m_list, 1);
    auto* new_btn = new QPushButton(QStringLiteral("+ Новий"));
    m_templates_btn = new QPushButton(QStringLiteral("+ Із шаблонів…"));
    m_templates_btn->setToolTip(templates_summary(" готових напрямів у ") + QStringLiteral(", з пошуком"));
    m_remove_btn = new QPushButton(QStringLiteral("Видалити"));
    for (QPushButton* b : {new_btn, m_templates_btn, m_remove_btn})
        left_lay->addWidget(b);
    split->addWidget(left);

    auto* form_widget = new QWidget;
    auto* form = new QFormLayout(form_widget);
    m_name = new QLineEdit;
    form->addRow(QStringLiteral("Назва"), m_name);
    m_enabled = new QCheckBox(QStringLiteral("Увімкнено (пошук і моніторинг)"));
    form->addRow(m_enabled);
    m_check = new DirectionChecklist(false);
    form->addRow(m_check);
    m_probe_btn = new QPushButton(QStringLiteral("Перевірити на Prozorro"));
    m_probe_btn->setToolTip(
        QStringLiteral("Скільки зараз активних тендерів знаходить кожна фраза і кожен код CPV"));
    form->addRow(m_probe_btn);
    m_probe_line = new QLabel;
    m_probe_line->setTextFormat(Qt::RichText);
    m_probe_line->setWordWrap(true);
    form->addRow(m_probe_line);
    m_licenses = list_edit({}, QStringLiteral("Типові ліцензії — по рядку"), 60);
    form->addRow(QStringLiteral("Ліцензії"), m_licenses);
    m_kved = new QLineEdit;
    m_kved->setPlaceholderText(QStringLiteral("43.21, 43.22"));
    m_kved->setToolTip(QStringLiteral("Коди КВЕД виконавців (для Opendatabot)"));
    form->addRow(QStringLiteral("КВЕД"), m_kved);
    auto* sources_box = new QWidget;
    auto* grid = new QGridLayout(sources_box);
    grid->setContentsMargins(0, 0, 0, 0);
    // Two boxes to a row: n / 2 is the row and n % 2 the column, so the third source (n = 2) goes
    // to row 1, column 0.
    int n = 0;
    for (const std::string& id : directions::SOURCE_ORDER) {
        const auto s = std::find_if(directions::SOURCES.begin(), directions::SOURCES.end(),
                                    [&](const directions::SourceLabel& l) { return l.id == id; });
        // A source without an entry in SOURCES still gets a box, labelled with its bare id.
        auto* box = new QCheckBox(util::qs(s != directions::SOURCES.end() ? s->label : id));
        if (s != directions::SOURCES.end())
            box->setToolTip(util::qs(s->description));
        // There has to be a box for every id in SOURCE_ORDER, as store_form() goes through the
        // same list with at(), which throws on a missing key.
        m_sources[id] = box;
        grid->addWidget(box, n / 2, n % 2);
        ++n;
    }
    form->addRow(QStringLiteral("Джерела виконавців"), sources_box);
    auto* form_scroll = new QScrollArea;
    form_scroll->setWidgetResizable(true);
    form_scroll->setWidget(form_widget);
    split->addWidget(form_scroll);
    split->setSizes({280, 700});
    lay->addWidget(split, 1);

    // The status label is made in this branch alone, which is why save() tests `m_status` before
    // writing to it.
    if (show_save) {
        auto* row = new QHBoxLayout;
        m_save_btn = new QPushButton(QStringLiteral("Зберегти напрями"));
        m_save_btn->setStyleSheet(common::style_button(BLUE));
        m_status = new QLabel;
        m_status->setStyleSheet(QStringLiteral("color:%1;").arg(GREEN));
        row->addWidget(m_save_btn);
        row->addWidget(m_status, 1);
        lay->addLayout(row);
        connect(m_save_btn, &QPushButton::clicked, this, [this] { save(); });
    }

    connect(m_list, &QListWidget::currentRowChanged, this, &DirectionsEditor::show_direction);
    connect(new_btn, &QPushButton::clicked, this, &DirectionsEditor::on_new);
    connect(m_templates_btn, &QPushButton::clicked, this, &DirectionsEditor::on_templates);
    connect(m_remove_btn, &QPushButton::clicked, this, &DirectionsEditor::on_remove);
    connect(m_probe_btn, &QPushButton::clicked, this, &DirectionsEditor::on_probe);
    // Has to follow both the creation of the widgets and the connections, since it fills the list
    // and the form at once.
    reload();
}

DirectionsEditor::~DirectionsEditor()
{
    // The callbacks of a running check hold `this` and write to the labels of the form, so the job
    // is told to stop when the editor goes.
    if (m_probe)
        m_probe->cancel();
}

QCheckBox* DirectionsEditor::source_box(const std::string& id) const
{
    const auto it = m_sources.find(id);
    return it == m_sources.end() ? nullptr : it->second;
}

// Drops edits that were not saved: `m_dirs` is replaced without a store_form() before it. With no
// directions the selection is -1, which shows a cleared and disabled form.
void DirectionsEditor::reload()
{
    m_dirs = directions::load();
    m_index = -1;
    fill_list(m_dirs.empty() ? -1 : 0);
}

void DirectionsEditor::fill_list(int select)
{
    {
        // clear() and setCurrentRow() both report a change of row, and show_direction() would
        // answer by storing the old form into whichever entry `m_index` names. With the signals
        // held back, the form is shown by the single call at the end.
        const QSignalBlocker block(m_list);
        m_list->clear();
        for (const auto& d : m_dirs)
            m_list->addItem(util::qs(entry_text(d)));
        m_list->setCurrentRow(select);
    }
    m_index = -1; // the form is filled anew and not stored over the selected entry
    show_direction(select);
}

void DirectionsEditor::set_form_enabled(bool on)
{
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_name, m_check, m_enabled, m_licenses, m_kved, m_probe_btn})
        w->setEnabled(on && (w != m_probe_btn || !m_probe));
    for (const auto& [id, box] : m_sources)
        box->setEnabled(on);
    m_remove_btn->setEnabled(on);
}

void DirectionsEditor::renew_entry(int index)
{
    // Tested against the list as well as `m_dirs`, because the two are changed one after the other
    // and not together.
    if (index >= 0 && index < m_list->count() && index < static_cast<int>(m_dirs.size()))
        m_list->item(index)->setText(util::qs(entry_text(m_dirs[static_cast<std::size_t>(index)])));
}

// Writes the form back into the direction it was filled from. Edits are not stored as they are
// made, so any method that reads `m_dirs` must call this first; with `m_index` at -1 it does
// nothing.
void DirectionsEditor::store_form()
{
    if (m_index < 0 || m_index >= static_cast<int>(m_dirs.size()))
        return;
    directions::Direction& current = m_dirs[static_cast<std::size_t>(m_index)];
    // The direction is built anew from the form and replaces the old one whole. A member with no
    // widget must be copied by hand, as `sources_v` is below, or it is lost the next time the form
    // is stored.
    Json j = m_check->state();
    j["name"] = util::ss(m_name->text());
    j["enabled"] = m_enabled->isChecked();
    j["licenses"] = lines(m_licenses);
    std::vector<std::string> kved;
    // Commas and semicolons both separate codes, and empty parts are dropped: "43.21; 43.22,"
    // gives {"43.21", "43.22"}.
    for (const std::string& part : util::split(util::replace_all(util::ss(m_kved->text()), ";", ","), ','))
        if (std::string t = util::trim(part); !t.empty())
            kved.push_back(std::move(t));
    j["kved"] = kved;
    std::vector<std::string> ticked;
    // Walks SOURCE_ORDER and not the map of boxes, so the stored order is that of the sources and
    // not of the map's keys.
    for (const std::string& id : directions::SOURCE_ORDER)
        if (m_sources.at(id)->isChecked())
            ticked.push_back(id);
    j["sources"] = ticked;
    j["sources_v"] = current.sources_v;
    current = directions::normalize_direction(j);
    // The name, the switch or the last ticked term may have changed, and the list entry shows all
    // three.
    renew_entry(m_index);
}

void DirectionsEditor::show_direction(int index)
{
    // Has to run while `m_index` still names the direction being left. After the switch below, the
    // old form would be written over the newly chosen entry.
    store_form();
    // The results on this line belong to the direction being left.
    m_probe_line->clear();
    if (index < 0 || index >= static_cast<int>(m_dirs.size())) {
        // Marks the form as belonging to no direction, so the cleared fields are not stored into
        // any entry later.
        m_index = -1;
        m_name->clear();
        m_check->load(Json::object());
        m_licenses->clear();
        m_kved->clear();
        set_form_enabled(false);
        return;
    }
    m_index = index;
    const directions::Direction& d = m_dirs[static_cast<std::size_t>(index)];
    m_name->setText(util::qs(d.name));
    m_enabled->setChecked(d.enabled);
    // A direction that bears a template's name gets that template's counts beside its codes. After
    // a rename to something else they are gone the next time it is shown.
    if (const auto* t = find_template(d.name))
        m_check->load(Json(d), template_stats(*t), t->cpv_standard);
    else
        m_check->load(Json(d));
    m_licenses->setPlainText(util::qs(util::join(d.licenses, "\n")));
    m_kved->setText(util::qs(util::join(d.kved, ", ")));
    for (const auto& [id, box] : m_sources)
        box->setChecked(std::find(d.sources.begin(), d.sources.end(), id) != d.sources.end());
    set_form_enabled(true);
}

// Appends the direction and opens it in the form. The row change is silenced and show_direction()
// called directly, so the form is filled once; with three directions present, the new one is row
// 3.
void DirectionsEditor::add_direction(const directions::Direction& d)
{
    store_form();
    m_dirs.push_back(d);
    {
        const QSignalBlocker block(m_list);
        m_list->addItem(util::qs(entry_text(d)));
        m_list->setCurrentRow(m_list->count() - 1);
    }
    show_direction(m_list->count() - 1);
}

void DirectionsEditor::on_new()
{
    // As long as the direction has neither a ticked phrase nor a ticked code, save() and collect()
    // leave it out.
    add_direction(
        directions::normalize_direction(Json{{"name", "Новий напрям"}, {"phrases", Json::array()}}));
}

void DirectionsEditor::on_templates()
{
    // Brings a name still being typed into `m_dirs`, so the dialog marks the templates in use by
    // the current names.
    store_form();
    std::vector<std::string> names;
    for (const auto& d : m_dirs)
        names.push_back(d.name);
    TemplatePickerDialog dialog(this, names);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Each added direction is opened in turn, so the last one stays on the form.
    for (const auto& d : dialog.chosen())
        add_direction(d);
}

void DirectionsEditor::on_remove()
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= static_cast<int>(m_dirs.size()))
        return;
    m_index = -1; // the removed direction's form is not stored
    // If `m_index` still pointed at this row, show_direction() below would write the removed form
    // over the direction that has just moved into its place.
    m_dirs.erase(m_dirs.begin() + row);
    // Keeps the same row when something follows it, else takes the new last one: of three,
    // removing row 0 selects 0, and removing row 2 selects min(2, 1) = 1. An emptied list gives
    // -1.
    const int next = m_dirs.empty() ? -1 : std::min(row, static_cast<int>(m_dirs.size()) - 1);
    {
        const QSignalBlocker block(m_list);
        // takeItem() hands the item over to the caller, hence the delete. It can also move the
        // current row, so the signals are held back until the list matches `m_dirs` again.
        delete m_list->takeItem(row);
        m_list->setCurrentRow(next);
    }
    show_direction(next);
}

// Gives what save() would store, but asks nothing, warns of nothing and writes nothing. Directions
// without a ticked term are silently absent.
std::vector<directions::Direction> DirectionsEditor::collect()
{
    store_form();
    std::vector<directions::Direction> out;
    for (const auto& d : m_dirs)
        if (has_terms(d))
            out.push_back(d);
    return out;
}

bool DirectionsEditor::save()
{
    store_form();
    // Directions without a ticked phrase or code are not stored. When all of a direction's terms
    // were unticked, its unticked terms, exclusions, work types and sources would go with it, so
    // the user is asked first; "No" stores nothing.
    std::vector<directions::Direction> stored;
    // The two groups are treated differently. One with `phrases_off` = {"x"} and nothing ticked
    // needs the user's consent; one with no terms of either sort is just named in a warning, even
    // if it has exclusions or work types.
    std::vector<std::string> empty, unticked;
    for (const auto& d : m_dirs) {
        if (has_terms(d))
            stored.push_back(d);
        else if (!d.phrases_off.empty() || !d.cpvs_off.empty())
            unticked.push_back(d.name);
        else
            empty.push_back(d.name);
    }
    if (!unticked.empty() &&
        !common::ask(this, QStringLiteral("Напрями"),
                     util::qs("У напрямі «" + util::join(unticked, "», «") +
                              "» зняті всі фрази й коди CPV. Такий напрям не зберігається — разом з його "
                              "знятими фразами, кодами, виключеннями, типами робіт і джерелами.\n\n"
                              "Зберегти решту напрямів без нього?"))) {
        // Clears the line so that the message of an earlier save does not stand as the answer to
        // this one.
        if (m_status)
            m_status->setText(QString());
        return false;
    }
    // This only informs: the save below goes on with the remaining directions.
    if (!empty.empty())
        common::warn(this, QStringLiteral("Напрями"),
                     util::qs("Без фраз і CPV напрям не зберігається: " + util::join(empty, ", ")));
    // `m_dirs` is not cut down to `stored`, so the directions left out stay in the editor until
    // the next reload() and can still be completed and saved.
    directions::save(stored);
    if (m_status)
        m_status->setText(QStringLiteral("Збережено напрямів: %1").arg(stored.size()));
    // Sent after the write and not when the user declined, so listeners hear of stored changes
    // only; the return value tells the caller the same.
    emit changed();
    return true;
}

void DirectionsEditor::on_probe()
{
    // The check must use the terms as they stand on the form, not as they were last stored.
    store_form();
    // One check at a time: a second call while `m_probe` is set does nothing.
    if (m_index < 0 || m_probe)
        return;
    const directions::Direction& d = m_dirs[static_cast<std::size_t>(m_index)];
    if (!has_terms(d)) {
        m_probe_line->setText(QStringLiteral("Додайте фрази або коди CPV."));
        return;
    }
    m_probe_btn->setEnabled(false);
    m_probe_line->setText(util::qs("Перевіряю на " + config::portal_host() + "…"));
    // Copies, because `d` refers into `m_dirs`, which the user can edit or shorten while the job
    // is running. The job's function uses these and the options, and nothing of the editor.
    const std::vector<std::string> phrases = d.phrases;
    const std::vector<std::string> codes = d.cpvs;
    filters::ProbeOptions options;
    options.sub = d.cpv_sub;
    m_probe = start_job(this, "probe_terms",
                        [phrases, codes, options](const util::Job& job) {
                            return Json(filters::probe_terms(phrases, codes, options, job));
                        },
                        {.on_result = [this](const Json& results) { on_probe_result(results); },
                         .on_error =
                             [this](const QString& message) {
                                 // Cut first and escaped after: the other way round, the cut could
                                 // fall inside an entity such as "&lt;" and show its remains.
                                 m_probe_line->setText(QStringLiteral("Помилка: ") +
                                                       message.left(200).toHtmlEscaped());
                             },
                         .on_finished = [this] { m_probe_btn->setEnabled(m_index >= 0); }});
}

void DirectionsEditor::on_probe_result(const Json& results)
{
    QStringList entries;
    int empty = 0;
    for (const Json& r : results) {
        // An "error" that is present but null counts as success. A failed term shows a word in
        // place of its number, so that it is not taken for a true zero, yet it is red and counted
        // among those without results.
        const bool failed = r.contains("error") && !r["error"].is_null();
        const int total = r.value("total", 0);
        if (failed || total == 0)
            ++empty;
        QString entry = r.value("kind", "") == "cpv" ? QStringLiteral("CPV ") : QString();
        // The value is escaped and joined outside the arg() call, so a "%1" in a phrase is not
        // taken for a marker. A code "45440000-3" with total 12 reads "CPV 45440000-3: 12", the
        // number in bold and the entry in green.
        entry +=
            util::qs(util::html_escape(r.value("value", ""))) +
            QStringLiteral(": <b>%1</b>").arg(failed ? QStringLiteral("помилка") : QString::number(total));
        entries << QStringLiteral("<span style=\"color:%1\">%2</span>")
                       .arg(failed || total == 0 ? RED : GREEN, entry);
    }
    QString text = QStringLiteral("Активних тендерів: ") + entries.join(QStringLiteral(" • "));
    // The advice is added once for the whole result, with the number of red entries, and left out
    // when every term found something.
    if (empty > 0)
        text +=
            QStringLiteral("<br><i>%1 без результатів — спростіть фразу (1–3 слова) або перевірте код.</i>")
                .arg(empty);
    m_probe_line->setText(text);
}

} // namespace profiles
