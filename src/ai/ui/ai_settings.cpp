/*
 * Builds the AI settings page and its top-up dialog, and carries values between the form fields,
 * the settings sections, the credential store and the xAI billing calls. The constructor creates
 * the widgets from stored settings, then reload_key() and refresh_usage() fill in the key, the
 * spending tables and the balance line. Actions that depend on what the user typed save first and
 * then act, so the key test, the local check, the balance query and the top-up work on the current
 * fields. The key test and the balance query share one worker, and busy() keeps them from
 * overlapping. The top-up dialog runs its own jobs and closes as accepted once xAI has taken the
 * request, after which the page reads the balance again.
 */
#include "ai/ui/ai_settings.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ai/ai.h"
#include "ai/privacy.h"
#include "ai/usage.h"
#include "ai/xai_billing.h"
#include "core/config.h"
#include "core/settings_table.h"
#include "core/storage.h"
#include "core/tender_select.h"
#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "core/ui/plain_text.h"
#include "core/worker.h"

namespace ai_settings {

namespace {

// Button colours by role: green for saving and paying, blue for queries to xAI, grey for
// refreshing and for the local model check.
const char* const GREEN = "#198754";
const char* const BLUE = "#0b5ed7";
const char* const GREY = "#6c757d";

using common::button;

// Makes the model chooser used for the main, cheap and fast models. GROK_MODELS is a list of
// suggestions, not a limit on what can be entered.
QComboBox* model_box(const std::string& current)
{
    auto* box = new QComboBox;
    // Being editable is what lets setCurrentText() below show a stored model that is not in the
    // list; a fixed list would ignore such a name and show its first entry, which the next save
    // would then store.
    box->setEditable(true);
    for (const auto& m : config::GROK_MODELS)
        box->addItem(util::qs(m));
    box->setCurrentText(util::qs(current));
    return box;
}

using settings_table::get;
namespace ai_keys = usage::keys;
namespace private_keys = privacy::keys;
namespace billing_keys = xai_billing::keys;

} // namespace

// ---- the page ----------------------------------------------------------------------------------

AISettingsWidget::AISettingsWidget(QWidget* parent) : QWidget(parent)
{
    // One snapshot of the AI section supplies the limits and switches below. The main and cheap
    // models come from their own getters instead.
    const Json cfg = usage::ai_cfg();
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(forms::title("AI (xAI)"));
    lay->addWidget(common::hint_label(
        QStringLiteral("Ключ зберігається локально; ліміти захищають від перевитрат"),
        QStringLiteral("Ключ зберігається лише на цьому комп'ютері, у сховищі облікових даних системи. "
                       "Виклики з веб-пошуком блокуються, якщо вони перевищили б денний або місячний ліміт. "
                       "Дешева модель спершу відсіює позиції, яким веб-пошук не потрібен.")));

    // The fields of this form are written back by on_save(). A field added here needs its line
    // there too, or the user's change is lost when the page is built again.
    auto* form = new QFormLayout;
    m_key_edit = new QLineEdit;
    m_key_edit->setObjectName(QStringLiteral("ai_key"));
    m_key_edit->setEchoMode(QLineEdit::Password);
    m_key_edit->setPlaceholderText(util::qs(KEY_PREFIX + "..."));
    form->addRow(QStringLiteral("Ключ xAI:"), m_key_edit);
    m_key_note = forms::credential_note();
    m_key_note->setObjectName(QStringLiteral("ai_key_note"));
    form->addRow(QString(), m_key_note);
    m_model = model_box(usage::get_ai_model());
    form->addRow(QStringLiteral("Основна модель (веб-пошук, документи):"), m_model);
    m_cheap_model = model_box(usage::get_cheap_model());
    form->addRow(QStringLiteral("Дешева модель (префільтр, моніторинг):"), m_cheap_model);
    // The arguments after the current value are the decimals, the step and the suffix. Zero is
    // inside the range because it means no limit, for the day here and for the month below.
    m_daily = forms::spin(0, 10000, get(cfg, ai_keys::DAILY_LIMIT_USD), 2, 1, " $");
    m_daily->setObjectName(QStringLiteral("daily_limit"));
    form->addRow(QStringLiteral("Денний ліміт (0 = без ліміту):"), m_daily);
    m_monthly = forms::spin(0, 100000, get(cfg, ai_keys::MONTHLY_LIMIT_USD), 2, 5, " $");
    m_monthly->setObjectName(QStringLiteral("monthly_limit"));
    form->addRow(QStringLiteral("Місячний ліміт (0 = без ліміту):"), m_monthly);
    // The lower bound is 0.01, unlike the limits above: this is an expected price per call, so
    // zero has no special meaning here.
    m_web_estimate = forms::spin(0.01, 20, get(cfg, ai_keys::WEB_ESTIMATE_USD), 2, 0.1, " $");
    form->addRow(QStringLiteral("Очікувана ціна виклику з веб-пошуком:"), m_web_estimate);
    m_cheap_prefilter = new QCheckBox(QStringLiteral("Дешевий префільтр"));
    m_cheap_prefilter->setToolTip(
        QStringLiteral("Дешева модель відсіює позиції, яким веб-пошук не потрібен"));
    m_cheap_prefilter->setChecked(get(cfg, ai_keys::CHEAP_PREFILTER));
    form->addRow(m_cheap_prefilter);
    m_fast_docs =
        new QCheckBox(QStringLiteral("Швидкий аналіз документації (швидше й дешевше, але менш детально)"));
    m_fast_docs->setToolTip(
        QStringLiteral("Порівняння на реальному тендері: основна модель — 141 с / 0,11 $, "
                       "знайшла 12 вимог і 10 ризиків;\nшвидка — 16–23 с / 0,03 $, але 5–6 "
                       "вимог і 6 ризиків. Тому за замовчуванням вимкнено."));
    m_fast_docs->setChecked(get(cfg, ai_keys::FAST_DOCS));
    form->addRow(m_fast_docs);
    m_fast_works = new QCheckBox(QStringLiteral(
        "Швидка розбивка на роботи (швидка reasoning-модель; якщо результат неповний — основна)"));
    m_fast_works->setToolTip(QStringLiteral(
        "Порівняння: основна — 58 с / 0,06 $, 3 роботи; швидка reasoning — 36 с / 0,03 $, 8 робіт."));
    m_fast_works->setChecked(get(cfg, ai_keys::FAST_WORKS));
    form->addRow(m_fast_works);
    // A fast model stored as blanks counts as unset: "  " trims to an empty string and the box
    // shows the fallback. on_save() applies the same rule to an emptied box.
    const std::string fast_model = util::trim(get(cfg, ai_keys::FAST_MODEL));
    m_fast_model = model_box(fast_model.empty() ? ai_keys::FAST_MODEL.fallback : fast_model);
    form->addRow(QStringLiteral("Швидка модель (аналіз):"), m_fast_model);
    lay->addLayout(form);

    // This call also creates m_check_local_button and the boxes in m_kind_boxes, so it has to come
    // before the connections at the end of the constructor.
    lay->addWidget(build_private_group());

    auto* buttons = new QHBoxLayout;
    m_save_button = button(QStringLiteral("Зберегти"), GREEN);
    m_test_button = button(QStringLiteral("Тест з'єднання"), BLUE);
    m_test_button->setToolTip(QStringLiteral("Один дешевий запит; показує токени й вартість"));
    m_refresh_button = button(QStringLiteral("Оновити статистику"), GREY);
    buttons->addWidget(m_save_button);
    buttons->addWidget(m_test_button);
    buttons->addWidget(m_refresh_button);
    buttons->addStretch(1);
    lay->addLayout(buttons);

    // This label later shows the model's own reply and error messages, text the page does not
    // write itself, so it is made through plain_text::label rather than left as a bare QLabel.
    m_status = plain_text::label(new QLabel);
    m_status->setObjectName(QStringLiteral("status"));
    lay->addWidget(m_status);
    m_usage = new QLabel;
    m_usage->setStyleSheet(QStringLiteral("font-weight: bold;"));
    lay->addWidget(m_usage);

    // Creates m_balance and the three billing buttons. refresh_usage() writes to m_balance and the
    // connections below use the buttons, so both must follow this line.
    lay->addWidget(build_billing_group());

    // The table starts without rows and refresh_usage() fills it. The five headers must stay in
    // the order of the column numbers used there.
    m_kinds_table = new QTableWidget(0, 5);
    m_kinds_table->setHorizontalHeaderLabels({QStringLiteral("Тип (цей місяць)"), QStringLiteral("Викликів"),
                                              QStringLiteral("Токенів вхід"), QStringLiteral("Токенів вихід"),
                                              QStringLiteral("$")});
    m_kinds_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_kinds_table->setObjectName(QStringLiteral("kinds_table"));
    m_kinds_table->setMaximumHeight(200);
    common::style_table(m_kinds_table);
    lay->addWidget(m_kinds_table);

    lay->addWidget(new QLabel(QStringLiteral("Останні виклики:")));
    // Eight columns, in the order of the cells array in refresh_usage(); a new column means
    // changing the headers, that array and its loop bound together.
    m_calls_table = new QTableWidget(0, 8);
    m_calls_table->setHorizontalHeaderLabels(
        {QStringLiteral("Час"), QStringLiteral("Тип"), QStringLiteral("Модель"), QStringLiteral("Тендер"),
         QStringLiteral("Вхід"), QStringLiteral("Вихід"), QStringLiteral("Веб"), QStringLiteral("$")});
    m_calls_table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    m_calls_table->setObjectName(QStringLiteral("calls_table"));
    m_calls_table->setMinimumHeight(220);
    common::style_table(m_calls_table);
    lay->addWidget(m_calls_table, 1);

    // A lambda is used because clicked passes a bool and on_save() returns one; the button has no
    // use for the result, while test_key() does use it.
    connect(m_save_button, &QPushButton::clicked, this, [this] { on_save(); });
    connect(m_test_button, &QPushButton::clicked, this, &AISettingsWidget::test_key);
    connect(m_refresh_button, &QPushButton::clicked, this, &AISettingsWidget::refresh_usage);
    connect(m_check_local_button, &QPushButton::clicked, this, &AISettingsWidget::check_local);
    connect(m_balance_button, &QPushButton::clicked, this, &AISettingsWidget::check_balance);
    connect(m_topup_button, &QPushButton::clicked, this, &AISettingsWidget::top_up);
    connect(m_console_button, &QPushButton::clicked, this, &AISettingsWidget::open_console);

    // These two come last because they write into widgets made above: the key field and status
    // label, then the usage label, both tables and the balance text.
    reload_key();
    refresh_usage();
}

// Shows the key in effect, or an empty field and a matching status when there is none. The key may
// come from the environment rather than the store, a case on_save() treats separately.
void AISettingsWidget::reload_key()
{
    const std::optional<std::string> key = usage::get_ai_key();
    m_key_edit->setText(util::qs(key.value_or("")));
    // The form helpers are told the same value the field was just given, so this line must stay
    // paired with the setText() above.
    forms::remember_secret(m_key_edit, key.value_or(""));
    m_status->setText(key ? QStringLiteral("Статус: ключ збережено")
                          : QStringLiteral("Статус: ключ не задано"));
}

// Builds the private mode group and keeps pointers to its inputs for save_private(). It is meant
// to run once per page, since the step boxes are appended to m_kind_boxes and a second call would
// add them again. The group has no parent until the caller puts it into a layout.
QWidget* AISettingsWidget::build_private_group()
{
    const Json pcfg = privacy::private_cfg();
    auto* group = new QGroupBox(QStringLiteral("🔒 Приватний режим AI"));
    auto* lay = new QVBoxLayout(group);
    lay->addWidget(common::hint_label(
        QStringLiteral("Ціни й назви ваших постачальників не потрапляють у хмарний AI."),
        QStringLiteral(
            "Маскування: назви ваших постачальників і партнерів замінюються на «Постачальник-N», а в "
            "чутливих кроках суми — на «[сума]»; у відповіді назви повертаються на місце.<br>"
            "Локальна модель: чутливі кроки виконує модель на вашому комп'ютері через "
            "OpenAI-сумісну адресу, і дані не потрапляють у хмару.<br>Кроки з веб-пошуком можна "
            "лише маскувати.")));
    m_private_on = new QCheckBox(QStringLiteral("Увімкнути приватний режим"));
    m_private_on->setObjectName(QStringLiteral("private_on"));
    m_private_on->setChecked(get(pcfg, private_keys::ENABLED));
    lay->addWidget(m_private_on);

    auto* form = new QFormLayout;
    m_private_mode = new QComboBox;
    // The second argument is the value that gets stored; the label is for display alone.
    // save_private() reads it through currentData(), so a label can be reworded without touching
    // saved settings.
    m_private_mode->addItem(QStringLiteral("Маскувати дані для хмарного AI"), QStringLiteral("mask"));
    m_private_mode->addItem(QStringLiteral("Чутливі кроки — локальна модель"), QStringLiteral("local"));
    // The indexes follow the order of the two addItem() calls. Any stored value other than "local"
    // selects masking.
    m_private_mode->setCurrentIndex(get(pcfg, private_keys::MODE) == "local" ? 1 : 0);
    form->addRow(QStringLiteral("Режим:"), m_private_mode);
    m_local_url = new QLineEdit(util::qs(get(pcfg, private_keys::LOCAL_URL)));
    form->addRow(QStringLiteral("Адреса локальної моделі:"), m_local_url);
    m_local_model = new QLineEdit(util::qs(get(pcfg, private_keys::LOCAL_MODEL)));
    form->addRow(QStringLiteral("Локальна модель:"), m_local_model);
    lay->addLayout(form);

    lay->addWidget(new QLabel(QStringLiteral("Чутливі кроки:")));
    // Collects the stored steps while tolerating a damaged setting: a value that is not an array
    // gives an empty list, and entries that are not strings are skipped.
    std::vector<std::string> stored;
    if (const Json& kinds = get(pcfg, private_keys::KINDS); kinds.is_array())
        for (const auto& k : kinds)
            if (k.is_string())
                stored.push_back(k.get<std::string>());
    // KIND_CHOICES decides which steps are offered, and the stored list decides which of them
    // start ticked. A stored step without an entry here gets no box, so the next save leaves it
    // out.
    for (const auto& [kind, label] : privacy::KIND_CHOICES) {
        auto* box = new QCheckBox(util::qs(label));
        box->setChecked(std::find(stored.begin(), stored.end(), kind) != stored.end());
        lay->addWidget(box);
        m_kind_boxes.emplace_back(kind, box);
    }

    auto* row = new QHBoxLayout;
    m_check_local_button = button(QStringLiteral("Перевірити локальну модель"), GREY);
    m_local_status = plain_text::label(new QLabel);
    m_local_status->setWordWrap(true);
    row->addWidget(m_check_local_button);
    row->addWidget(m_local_status, 1);
    lay->addLayout(row);
    return group;
}

// Builds the balance and payment group. Like the private group it is parentless until added to the
// page, and its inputs are read back by save_billing().
QWidget* AISettingsWidget::build_billing_group()
{
    const Json bcfg = xai_billing::billing_cfg();
    auto* group = new QGroupBox(QStringLiteral("Баланс і оплата xAI"));
    auto* lay = new QVBoxLayout(group);
    lay->addWidget(common::hint_label(
        QStringLiteral(
            "Поповнення — карткою, яку ви додали в консолі xAI; програма дані карток не бачить і не "
            "зберігає."),
        QStringLiteral(
            "Без ключа керування витрати рахуються за журналом програми, а «Поповнити» відкриває "
            "сторінку оплати в консолі xAI.<br>З ключем керування (створюється в консолі: Settings → "
            "Management Keys) програма показує реальний баланс і може поповнити його звідси карткою, "
            "збереженою в xAI, — лише після вашого підтвердження і в межах ліміту суми.")));
    auto* form = new QFormLayout;
    // The helper returns two widgets: the line edit, kept for reading the key, and the row that
    // contains it, which is what goes into the form.
    auto [mgmt, mgmt_row] = forms::secret_row(get(bcfg, billing_keys::MGMT_KEY),
                                              "необов'язково: ключ керування " + KEY_PREFIX + "…");
    m_mgmt_edit = mgmt;
    m_mgmt_edit->setObjectName(QStringLiteral("mgmt_key"));
    form->addRow(QStringLiteral("Ключ керування xAI:"), mgmt_row);
    m_mgmt_note = forms::credential_note();
    m_mgmt_note->setObjectName(QStringLiteral("mgmt_key_note"));
    form->addRow(QString(), m_mgmt_note);
    m_team_edit = new QLineEdit(util::qs(get(bcfg, billing_keys::TEAM_ID)));
    m_team_edit->setObjectName(QStringLiteral("team_id"));
    m_team_edit->setPlaceholderText(QStringLiteral("визначиться автоматично з ключа керування"));
    form->addRow(QStringLiteral("Team ID:"), m_team_edit);
    m_low_balance = forms::spin(0, 1000, get(bcfg, billing_keys::LOW_BALANCE_USD), 2, 1, " $");
    m_low_balance->setToolTip(QStringLiteral("Нижче цього балансу програма покаже попередження"));
    form->addRow(QStringLiteral("Попереджати, якщо баланс нижче:"), m_low_balance);
    // Whole dollars from 5 to 500. top_up() hands the current value to the dialog, where it
    // becomes the upper end of the amount field.
    m_topup_max = forms::spin(5, 500, get(bcfg, billing_keys::TOPUP_MAX_USD), 0, 5, " $");
    m_topup_max->setToolTip(
        QStringLiteral("Максимальна сума одного поповнення з програми (захист від помилки)"));
    form->addRow(QStringLiteral("Максимум одного поповнення:"), m_topup_max);
    lay->addLayout(form);

    auto* row = new QHBoxLayout;
    m_balance_button = button(QStringLiteral("Перевірити баланс"), BLUE);
    m_topup_button = button(QStringLiteral("💳 Поповнити…"), GREEN);
    m_console_button = button(QStringLiteral("Консоль xAI (оплата)"));
    m_console_button->setToolTip(QStringLiteral("Відкрити сторінку Billing у консолі xAI в браузері"));
    row->addWidget(m_balance_button);
    row->addWidget(m_topup_button);
    row->addWidget(m_console_button);
    row->addStretch(1);
    lay->addLayout(row);

    m_balance = new QLabel;
    m_balance->setObjectName(QStringLiteral("balance_text"));
    // Rich text is needed for the bold sums and coloured notes of set_balance_text(). In return,
    // warning and error text has to be escaped before it is put in.
    m_balance->setTextFormat(Qt::RichText);
    m_balance->setWordWrap(true);
    lay->addWidget(m_balance);
    return group;
}

// True while a key test or a balance query runs. Both store their job in m_worker, so starting one
// without asking here would replace the pointer to a job still at work.
bool AISettingsWidget::busy() const
{
    return m_worker && m_worker->isRunning();
}

// Stores the private mode group on its own, which lets check_local() save these fields without
// touching keys, models or limits.
void AISettingsWidget::save_private()
{
    // The list is rebuilt from the boxes, so unticking all of them stores an empty array rather
    // than keeping the former choice.
    Json kinds = Json::array();
    for (const auto& [kind, box] : m_kind_boxes)
        if (box->isChecked())
            kinds.push_back(kind);
    // An emptied address goes back to its default, while the model name below is stored as typed,
    // even when blank.
    const std::string url = util::trim(util::ss(m_local_url->text()));
    storage::update_section(
        privacy::PRIVATE_SETTINGS.name(),
        {{private_keys::ENABLED.name, m_private_on->isChecked()},
         {private_keys::MODE.name, util::ss(m_private_mode->currentData().toString())},
         {private_keys::LOCAL_URL.name, url.empty() ? private_keys::LOCAL_URL.fallback : url},
         {private_keys::LOCAL_MODEL.name, util::trim(util::ss(m_local_model->text()))},
         {private_keys::KINDS.name, kinds}});
}

// Saves the billing fields and returns whether the management key was stored. The page also calls
// it before a balance query and before a top-up, not just from the save button.
bool AISettingsWidget::save_billing()
{
    // The stored values must be read before anything is written, since the test below compares the
    // fields with what was saved last time.
    const Json stored = xai_billing::billing_cfg();
    const std::string key = util::trim(util::ss(m_mgmt_edit->text()));
    std::string team = util::trim(util::ss(m_team_edit->text()));
    // A new management key may belong to another team: resolve the team again.
    if (key != util::trim(get(stored, billing_keys::MGMT_KEY)) &&
        team == util::trim(get(stored, billing_keys::TEAM_ID))) {
        // With key A and team T1 stored, pasting key B and leaving T1 saves an empty team, and the
        // next balance reply can fill it in. Typing T2 together with key B keeps T2, because the
        // user chose it. An unchanged key never clears the team.
        team.clear();
        m_team_edit->clear();
    }
    // The plain fields first, so that a credential store that refuses the key loses nothing else.
    xai_billing::save_billing({{billing_keys::TEAM_ID.name, team},
                               {billing_keys::LOW_BALANCE_USD.name, m_low_balance->value()},
                               {billing_keys::TOPUP_MAX_USD.name, m_topup_max->value()}});
    return forms::save_credential(xai_billing::BILLING_SETTINGS.name(), billing_keys::MGMT_KEY.name,
                                  m_mgmt_edit, m_mgmt_note);
}

// Returns true when the AI key needed no storing or was stored, which test_key() relies on before
// it sends a request. A key with the wrong prefix stops the save early with a warning; a key the
// store refuses stops nothing but itself.
bool AISettingsWidget::on_save()
{
    // Comes before the prefix check, so the private mode choices are kept even when the key is
    // mistyped. Billing fields, models and limits are written after that check.
    save_private();
    const std::string key = util::trim(util::ss(m_key_edit->text()));
    // An empty field passes, as working without a key is allowed. Calling rfind() with position 0
    // tests the start of the string alone, so the prefix found further in does not count.
    if (!key.empty() && key.rfind(KEY_PREFIX, 0) != 0) {
        common::warn(this, QStringLiteral("AI"), util::qs("Ключ має починатися з '" + KEY_PREFIX + "'."));
        return false;
    }
    save_billing(); // a refused management key shows its note and does not stop the rest
    // An emptied model box stores the default name instead of an empty one.
    auto model_text = [](QComboBox* box, const std::string& fallback) {
        const std::string t = util::trim(util::ss(box->currentText()));
        return t.empty() ? fallback : t;
    };
    // The models and limits are saved whatever the credential store says about the key.
    storage::update_section(
        usage::AI_SETTINGS.name(),
        {{ai_keys::MODEL.name, model_text(m_model, ai_keys::MODEL.fallback)},
         {ai_keys::CHEAP_MODEL.name, model_text(m_cheap_model, ai_keys::CHEAP_MODEL.fallback)},
         {ai_keys::DAILY_LIMIT_USD.name, m_daily->value()},
         {ai_keys::MONTHLY_LIMIT_USD.name, m_monthly->value()},
         {ai_keys::WEB_ESTIMATE_USD.name, m_web_estimate->value()},
         {ai_keys::CHEAP_PREFILTER.name, m_cheap_prefilter->isChecked()},
         {ai_keys::FAST_DOCS.name, m_fast_docs->isChecked()},
         {ai_keys::FAST_WORKS.name, m_fast_works->isChecked()},
         {ai_keys::FAST_MODEL.name, model_text(m_fast_model, ai_keys::FAST_MODEL.fallback)}});
    // A key the page shows only because $XAI_API_KEY holds it stays in the environment.
    if (!usage::key_only_in_env(key) &&
        !forms::save_credential(usage::AI_SETTINGS.name(), ai_keys::XAI_API_KEY.name, m_key_edit,
                                m_key_note)) {
        // The signal is sent here as well, although the result is false: the models and limits
        // have already changed, and listeners need to know that.
        m_status->setText(QStringLiteral("Статус: збережено, крім ключа"));
        emit saved();
        return false;
    }
    m_status->setText(QStringLiteral("Статус: збережено") +
                      (key.empty() ? QStringLiteral(" (ключ не задано)") : QString()));
    emit saved();
    return true;
}

// Saves first because privacy::check_local() takes no arguments, so the address and model just
// typed reach it through the settings.
void AISettingsWidget::check_local()
{
    save_private();
    m_local_status->setText(QStringLiteral("Перевірка…"));
    // setText() only schedules painting, and the check that follows runs on this same thread.
    // Without the immediate repaint the waiting text would not appear before the answer replaced
    // it.
    m_local_status->repaint();
    m_local_status->setText(util::qs(privacy::check_local()));
}

// Sends one small request to show that the saved key works, then reports the model, tokens and
// cost in the status line.
void AISettingsWidget::test_key()
{
    // The check comes before saving, so a click during a running job changes nothing.
    if (busy())
        return;
    // A successful save does not imply a key, since an empty field is accepted; the second
    // condition ends the test in that case and leaves the status on_save() has set.
    if (!on_save() || !usage::get_ai_key())
        return;
    m_status->setText(QStringLiteral("Перевірка..."));
    m_test_button->setEnabled(false);
    m_worker = start_job(
        this, "test_key",
        [](const util::Job&) {
            // A cheap model and a limit of 20 output tokens keep the test's cost small; the prompt
            // asks for a single word.
            ai::RespondOptions o;
            o.max_tokens = 20;
            o.kind = "test";
            o.cheap = true;
            return ai::grok_respond_meta("Відповідай одним словом.", "Скажи «працює».", o);
        },
        {.on_result =
             [this](const ai::AiTextMeta& m) {
                 // A reply with 30 tokens in, 4 out and a cost of 0.00012 ends in "30+4 токенів,
                 // $0.00012". Five decimals are used because such a small sum would read 0.00 with
                 // two.
                 m_status->setText(util::qs("OK (" + m.model + "): " + util::trim(m.text) + " • " +
                                            std::to_string(m.tokens_in) + "+" + std::to_string(m.tokens_out) +
                                            " токенів, $") +
                                   QString::number(m.cost_usd, 'f', 5));
             },
         .on_error =
             [this](const QString& message) { m_status->setText(QStringLiteral("Помилка: ") + message); },
         .on_finished =
             [this] {
                 // Done on finishing rather than in the result handler, so the button also comes
                 // back after an error. The refresh then brings the tables up to date with the
                 // ledger.
                 m_test_button->setEnabled(true);
                 refresh_usage();
             }});
}

// Redraws the usage line, the balance text and both tables from local records; it starts no
// request to xAI. It runs when the page is built or shown, after a key test, on the refresh button
// and when a balance has been read elsewhere.
void AISettingsWidget::refresh_usage()
{
    m_usage->setText(util::qs(usage::usage_text()));
    // Passing no fresh balance makes the text fall back on the last one stored.
    set_balance_text(std::nullopt);

    const auto kinds = usage::usage_by_kind();
    // Sorting has to be off while cells are set: with it on, the table may move a row as soon as
    // its sort column is filled, and the remaining cells for index i would land in another row.
    m_kinds_table->setSortingEnabled(false);
    m_kinds_table->setRowCount(static_cast<int>(kinds.size()));
    for (int i = 0; i < static_cast<int>(kinds.size()); ++i) {
        const auto& k = kinds[static_cast<std::size_t>(i)];
        m_kinds_table->setItem(i, 0, new QTableWidgetItem(util::qs(usage::kind_label(k.kind))));
        // Counts are passed with 0 decimals and the cost below with 4, because the cost of a few
        // calls can be well under a cent.
        m_kinds_table->setItem(i, 1, new common::NumItem(static_cast<double>(k.calls), 0));
        m_kinds_table->setItem(i, 2, new common::NumItem(static_cast<double>(k.tin), 0));
        m_kinds_table->setItem(i, 3, new common::NumItem(static_cast<double>(k.tout), 0));
        m_kinds_table->setItem(i, 4, new common::NumItem(k.cost, 4));
    }

    const auto rows = usage::usage_rows(300);
    m_calls_table->setSortingEnabled(false);
    m_calls_table->setRowCount(static_cast<int>(rows.size()));
    const QColor failed(QStringLiteral("#dc3545"));
    // The ledger keeps the internal key; the user knows a tender by its public number.
    std::map<std::string, std::string> refs;
    // Looks up each distinct key once, so 300 calls for one tender need a single lookup. The
    // explicit return type avoids copying the string, and the reference stays valid because a
    // std::map does not move its elements on insertion.
    const auto public_ref = [&refs](const std::string& key) -> const std::string& {
        auto it = refs.find(key);
        if (it == refs.end())
            it = refs.emplace(key, tender_select::public_ref(key)).first;
        return it->second;
    };
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        const auto& r = rows[static_cast<std::size_t>(i)];
        // The ledger time is in seconds with a fraction, while Qt takes whole milliseconds:
        // 1700000000.25 becomes 1700000000250.
        const QString when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(r.ts * 1000)))
                                 .toString(QStringLiteral("dd.MM HH:mm:ss"));
        // The order here is the column order of the headers set in the constructor. The items have
        // no owner until setItem() passes them to the table, which also deletes the items they
        // replace.
        QTableWidgetItem* cells[] = {
            new QTableWidgetItem(when),
            new QTableWidgetItem(util::qs(usage::kind_label(r.kind))),
            new QTableWidgetItem(util::qs(r.model)),
            new QTableWidgetItem(util::qs(public_ref(r.tender_key))),
            new common::NumItem(static_cast<double>(r.input_tokens), 0),
            new common::NumItem(static_cast<double>(r.output_tokens), 0),
            new QTableWidgetItem(r.web ? QStringLiteral("так") : QString()),
            new common::NumItem(r.cost_usd, 4),
        };
        for (int c = 0; c < 8; ++c) {
            // A failed call stays in the list with its whole row in red, so it can be told from a
            // successful one that cost nothing.
            if (!r.ok)
                cells[c]->setForeground(failed);
            m_calls_table->setItem(i, c, cells[c]);
        }
    }
}

// Composes the balance text from the ledger totals, then a balance if one is known, then a warning
// and an error. A fresh reply takes precedence over the stored balance; with neither, the ledger
// totals still appear.
void AISettingsWidget::set_balance_text(const std::optional<xai_billing::BillingBalance>& fresh,
                                        const std::optional<std::string>& error)
{
    const usage::UsageSummary sum = usage::usage_summary();
    QStringList lines;
    lines << QStringLiteral("Витрати за журналом програми: сьогодні <b>") +
                 util::qs(usage::dollars_text(sum.today)) + QStringLiteral("</b>, цей місяць <b>") +
                 util::qs(usage::dollars_text(sum.month)) + QStringLiteral("</b>.");
    const Json bcfg = xai_billing::billing_cfg();
    std::optional<double> bal;
    double ts = 0;
    if (fresh) {
        bal = fresh->balance_usd;
        ts = fresh->ts;
    } else if (bcfg.contains(billing_keys::LAST_BALANCE_USD.name)) {
        // The conversion may give no number, in which case the balance counts as unknown and is
        // not shown as zero.
        bal = util::to_number(bcfg[billing_keys::LAST_BALANCE_USD.name]);
        ts = get(bcfg, billing_keys::LAST_BALANCE_TS);
    }
    // This tests whether a balance is known, not its value, so a balance of exactly 0 is still
    // shown and can still bring the warning.
    if (bal) {
        const QString when =
            QDateTime::fromSecsSinceEpoch(static_cast<qint64>(ts)).toString(QStringLiteral("dd.MM HH:mm"));
        lines << QStringLiteral("Баланс xAI: <b>") + util::qs(usage::dollars_text(*bal)) +
                     QStringLiteral("</b> <span style=\"color:#6c757d\">(на ") + when +
                     QStringLiteral(")</span>");
        // The month's spending according to xAI is shown right after a query only; a redraw from
        // the stored balance leaves it out.
        if (fresh && fresh->month_spent_usd)
            lines << QStringLiteral("xAI: витрачено цього місяця ") +
                         util::qs(usage::dollars_text(*fresh->month_spent_usd));
    } else if (util::trim(get(bcfg, billing_keys::MGMT_KEY)).empty()) {
        lines << QStringLiteral(
            "<span style=\"color:#6c757d\">Реальний баланс xAI — після додавання ключа керування.</span>");
    }
    if (bal) {
        const std::string warning = xai_billing::low_balance_warning(bal);
        if (!warning.empty())
            lines << QStringLiteral("<b style=\"color:#c62828\">⚠ ") + util::qs(util::html_escape(warning)) +
                         QStringLiteral("</b>");
    }
    // The error is added below the other lines instead of replacing them, so the last known
    // balance and its time stay visible after a failed query.
    if (error)
        lines << QStringLiteral("<span style=\"color:#c62828\">") + util::qs(util::html_escape(*error)) +
                     QStringLiteral("</span>");
    m_balance->setText(lines.join(QStringLiteral("<br>")));
}

// Saves the billing fields, then asks xAI for the balance in the background. top_up() also calls
// it after an accepted payment.
void AISettingsWidget::check_balance()
{
    save_billing();
    // Tested after saving, so that clearing the field is itself stored before the hint is shown.
    if (util::trim(util::ss(m_mgmt_edit->text())).empty()) {
        set_balance_text(std::nullopt,
                         std::string("Додайте ключ керування xAI, щоб бачити реальний баланс."));
        return;
    }
    if (busy())
        return;
    m_balance_button->setEnabled(false);
    m_balance->setText(QStringLiteral("Запит балансу в xAI…"));
    m_worker = start_job(
        this, "balance", [](const util::Job&) { return xai_billing::balance(); },
        {.on_result =
             [this](const xai_billing::BillingBalance& b) {
                 // A team found from the key is shown only when the field is empty, so a team the
                 // user has typed is not overwritten by the reply.
                 if (m_team_edit->text().trimmed().isEmpty() && !b.team_id.empty())
                     m_team_edit->setText(util::qs(b.team_id));
                 set_balance_text(b);
                 // The page registration connects this signal to the shell's banner, which is
                 // refreshed with the new balance.
                 emit balance_changed();
             },
         .on_error = [this](const QString& message) { set_balance_text(std::nullopt, util::ss(message)); },
         .on_finished = [this] { m_balance_button->setEnabled(true); }});
}

// Opens the payment page for the team in the field, even if it has not been saved yet, or else for
// the stored team. The team may still be empty when the address is built.
void AISettingsWidget::open_console()
{
    std::string team = util::trim(util::ss(m_team_edit->text()));
    if (team.empty())
        team = util::trim(get(xai_billing::billing_cfg(), billing_keys::TEAM_ID));
    common::open_url(this, util::qs(xai_billing::console_billing_url(team)));
}

// Without a management key the payment is made in the browser, after a message explaining why.
// With one, the dialog handles it inside the program.
void AISettingsWidget::top_up()
{
    save_billing();
    if (util::trim(util::ss(m_mgmt_edit->text())).empty()) {
        common::inform(
            this, QStringLiteral("Поповнення xAI"),
            util::qs("Поповнення відкриється в консолі xAI (сторінка Billing → Credits) у браузері.\n\n"
                     "Щоб поповнювати прямо з програми, додайте «Ключ керування xAI» (" +
                     xai_billing::console_host() + " → Settings → Management Keys)."));
        open_console();
        return;
    }
    // The limit is taken from the field, which save_billing() has just stored, so a changed
    // maximum applies to this very payment.
    TopUpDialog dialog(this, m_topup_max->value());
    // The balance is read again only when the dialog closed after an accepted request and has a
    // result; cancelling starts no query.
    if (dialog.exec() == QDialog::Accepted && dialog.result_info())
        check_balance();
}

// ---- the top-up dialog -------------------------------------------------------------------------

namespace {

// Turns seconds since the epoch into local day, month, hour and minute; the cast drops the
// fraction, which this format could not show.
QString local_time(double ts)
{
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(ts)).toString(QStringLiteral("dd.MM HH:mm"));
}

// The question before a new top-up while an earlier one's outcome is unknown: the earlier amount
// and the last balance read, with its time, so the user can tell whether the payment shows in it.
QString uncertain_question(const xai_billing::UncertainTopUp& earlier)
{
    QString text = QStringLiteral("Відповідь xAI на попереднє поповнення на ") +
                   util::qs(usage::dollars_text(earlier.usd)) + QStringLiteral(" (") +
                   local_time(earlier.ts) + QStringLiteral(") не надійшла: оплата могла пройти.\n");
    const Json bcfg = xai_billing::billing_cfg();
    const auto bal = util::to_number(util::field(bcfg, billing_keys::LAST_BALANCE_USD.name));
    const double ts = get(bcfg, billing_keys::LAST_BALANCE_TS);
    // A balance read before the earlier payment cannot show whether it arrived. For a payment at
    // 12:05, one read at 12:20 is quoted in the question, while one read at 11:50 is left out and
    // the user is told that no later check exists.
    if (bal && ts >= earlier.ts)
        text += QStringLiteral("Баланс, перевірений після нього: ") + util::qs(usage::dollars_text(*bal)) +
                QStringLiteral(" (на ") + local_time(ts) + QStringLiteral(").\n\n") +
                QStringLiteral("Цей баланс уже враховує попереднє поповнення?");
    else
        text += QStringLiteral("Баланс після нього ще не перевірено.\n\n") +
                QStringLiteral("Ви впевнені, що попереднє поповнення вже враховано в балансі xAI?");
    // Both variants end by making "No" the answer for doubt, because pay() goes on towards a new
    // charge on "Yes".
    text += QStringLiteral(" Якщо ні або ви не певні, натисніть «Ні» й перевірте баланс "
                           "(«Перевірити баланс») пізніше.");
    return text;
}

} // namespace

// Asks for an amount and shows the cards held at xAI. The card list loads in the background and is
// informative: the pay button does not wait for it. The dialog is accepted from the result handler
// of pay(), so closing it any other way means no accepted request.
TopUpDialog::TopUpDialog(QWidget* parent, double max_usd) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Поповнити баланс xAI"));
    setModal(true);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(
        new QLabel(QStringLiteral("Оплата — карткою за замовчуванням, збереженою у вашому акаунті xAI.\n"
                                  "Програма не бачить і не зберігає дані картки.")));
    auto* form = new QFormLayout;
    // The start value is 20 or the maximum, whichever is lower. A maximum of 50 gives a range of 5
    // to 50 starting at 20; a maximum of 10 gives 5 to 10 starting at 10. The inner std::max keeps
    // the range from ending below its start.
    m_amount = forms::spin(5, std::max(5.0, max_usd), std::min(20.0, max_usd), 0, 5, " $");
    m_amount->setObjectName(QStringLiteral("amount"));
    form->addRow(QStringLiteral("Сума:"), m_amount);
    m_cards = plain_text::label(new QLabel(QStringLiteral("перевіряю…")));
    m_cards->setObjectName(QStringLiteral("cards"));
    m_cards->setWordWrap(true);
    form->addRow(QStringLiteral("Картка в xAI:"), m_cards);
    lay->addLayout(form);
    m_state = plain_text::label(new QLabel);
    m_state->setObjectName(QStringLiteral("state"));
    m_state->setWordWrap(true);
    lay->addWidget(m_state);

    auto* box = new QDialogButtonBox;
    m_pay_button = button(QStringLiteral("Оплатити"), GREEN);
    // The role places the button but does not close the dialog, since the box's accepted signal is
    // not connected. The click goes to pay(), and the dialog stays open until xAI answers.
    box->addButton(m_pay_button, QDialogButtonBox::AcceptRole);
    box->addButton(new QPushButton(QStringLiteral("Скасувати")), QDialogButtonBox::RejectRole);
    lay->addWidget(box);
    connect(m_pay_button, &QPushButton::clicked, this, &TopUpDialog::pay);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_cards_worker = start_job(
        this, "payment_methods",
        [](const util::Job&) {
            // The job returns plain strings and touches no widget; labels are changed in the
            // handlers below.
            QStringList labels;
            for (const auto& m : xai_billing::payment_methods())
                labels << util::qs(m.label);
            return labels;
        },
        {.on_result =
             [this](const QStringList& labels) {
                 m_cards->setText(labels.isEmpty() ? QStringLiteral("немає — додайте картку в консолі xAI")
                                                   : labels.join(QStringLiteral(", ")));
             },
         .on_error =
             [this](const QString& message) {
                 // The message is cut to 120 characters so that a long reply does not stretch the
                 // dialog.
                 m_cards->setText(QStringLiteral("не вдалося отримати: ") + message.left(120));
             }});
}

// Takes the user through the questions that guard a charge, then sends it in the background.
// Declining either question leaves everything as it was, including the record of an unconfirmed
// earlier payment.
void TopUpDialog::pay()
{
    // A second click while a payment is being sent must not start another one.
    if (m_pay_worker && m_pay_worker->isRunning())
        return;
    // Read once, before the questions, and captured by value in the job, so the sum the user
    // confirms is the sum that is sent.
    const double amount = m_amount->value();
    // After a top-up whose answer never came, a new one goes out only once the user says the
    // balance shown already reflects it: otherwise the card could be charged twice.
    const auto earlier = xai_billing::uncertain_topup();
    if (earlier && !common::ask(this, QStringLiteral("Попереднє поповнення не підтверджено"),
                                uncertain_question(*earlier)))
        return;
    if (!common::ask(this, QStringLiteral("Підтвердження оплати"),
                     QStringLiteral("Списати $") + QString::number(amount, 'f', 0) +
                         QStringLiteral(" з картки, збереженої в xAI, і зарахувати на баланс API?")))
        return;
    // The earlier payment is marked as settled only after both questions were answered with yes.
    // Doing it after the first would drop the record even if the user then declined the new
    // charge, and the next attempt would come without the question.
    if (earlier)
        xai_billing::confirm_uncertain_topup();
    // The button comes back only in the error handler; after a success the dialog closes.
    m_pay_button->setEnabled(false);
    m_state->setText(QStringLiteral("Надсилаю запит у xAI…"));
    m_pay_worker = start_job(
        this, "top_up", [amount](const util::Job&) { return xai_billing::top_up(amount); },
        {.on_result =
             [this](const xai_billing::TopUpResult& r) {
                 // Stored before accept(), because the page looks at the result as soon as exec()
                 // returns.
                 m_result = r;
                 QString message = QStringLiteral("Запит на ") + util::qs(usage::dollars_text(r.usd)) +
                                   QStringLiteral(" прийнято: ") +
                                   util::qs(xai_billing::topup_status_label(r.status)) + QStringLiteral(".");
                 if (!r.invoice.empty())
                     message += QStringLiteral(" Рахунок ") + util::qs(r.invoice) + QStringLiteral(".");
                 common::inform(this, QStringLiteral("Поповнення xAI"), message);
                 accept();
             },
         .on_error =
             [this](const QString& message) {
                 // The dialog stays open with the error and the chosen amount. A further try goes
                 // through pay() from the start, so a payment recorded as uncertain by then is
                 // asked about first.
                 m_state->setText(QStringLiteral("Помилка: ") + message);
                 m_pay_button->setEnabled(true);
             }});
}

} // namespace ai_settings
