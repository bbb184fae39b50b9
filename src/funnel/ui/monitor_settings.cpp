/*
 * Builds the settings form from the stored monitor section and writes it back in one update. The
 * constructor reads the section once and fills the widgets, which from then on hold the user's
 * edits until a save. Saving reads the widgets, stores them, renews the scheduler command for the
 * saved interval and then announces the change. The run button goes through the same save before
 * it asks for a pass, so the pass works with what the form shows. The last-run line is separate:
 * it comes from the summary the latest finished pass left in the store.
 */
#include "funnel/ui/monitor_settings.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/settings_table.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/forms.h"
#include "core/ui/plain_text.h"
#include "monitor/monitor.h"
#include "monitor/scheduler.h"
#include "search/profiles.h"

namespace monitor_settings {

namespace {

namespace keys = monitor::keys;
using settings_table::get;

// These texts are both what save() writes and what has_status() looks for, so a change here leaves
// boxes clear for statuses stored earlier.
const char* const ENQUIRIES = "active.enquiries";
const char* const TENDERING = "active.tendering";

using common::button;

// The object name, when given, lets the box be found among the page's children; a null name leaves
// it unset.
QCheckBox* check(const QString& text, bool on, const QString& tip = {}, const char* name = nullptr)
{
    auto* box = new QCheckBox(text);
    box->setChecked(on);
    if (!tip.isEmpty())
        box->setToolTip(tip);
    if (name)
        box->setObjectName(QString::fromLatin1(name));
    return box;
}

// A whole number over lo..hi; a stored 0 stands for `zero_means`.
QSpinBox* whole(int lo, int hi, long long stored, int zero_means, const char* name,
                const QString& suffix = {})
{
    auto* box = new QSpinBox;
    box->setRange(lo, hi);
    // Zero is replaced first and the range applied after: in 5..1440 with 60 for zero, a stored 0
    // shows 60, 2 shows 5 and 9000 shows 1440. Clamping before the cast keeps a huge stored number
    // from wrapping.
    box->setValue(static_cast<int>(std::clamp<long long>(stored == 0 ? zero_means : stored, lo, hi)));
    box->setSuffix(suffix);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// A list of codes as one line of text; a text stored by an earlier save as it is.
QString codes_text(const Json& value)
{
    // A stored text returns with the user's own separators, so "3023; 3213" is not rewritten by
    // opening and saving the page.
    if (value.is_string())
        return util::qs(value.get<std::string>());
    // The entries "3023" and " 3213 " become "3023, 3213"; blank entries are dropped, and a value
    // that is neither text nor array gives an empty line.
    std::vector<std::string> parts;
    if (value.is_array())
        for (const auto& v : value)
            if (const std::string t = util::trim(util::text_or_number(v)); !t.empty())
                parts.push_back(t);
    return util::qs(util::join(parts, ", "));
}

// Goes through split_codes, so the stored statuses may be an array or one separated text. The
// comparison is exact, letter case included.
bool has_status(const Json& statuses, const char* status)
{
    for (const std::string& s : monitor::split_codes(statuses))
        if (s == status)
            return true;
    return false;
}

// "90 хв", "2 год", "раз на добу".
std::string interval_words(int minutes)
{
    // Tested before the hours, so the longest interval reads as once a day even when it is also a
    // whole number of hours.
    if (minutes == scheduler::MAX_INTERVAL_MIN)
        return "раз на добу";
    // 120 leaves no remainder and reads "кожні 2 год"; 90 leaves 30 and is worded in minutes.
    if (minutes % 60 == 0)
        return "кожні " + std::to_string(minutes / 60) + " год";
    return "кожні " + std::to_string(minutes) + " хв";
}

std::string program_path()
{
    return util::ss(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
}

} // namespace

// The order of building matters at the end: take_profile_code() needs the code field,
// show_command() the command field and its note, and show_last() the last-run label. The member
// pointers have no initial values, so an earlier call would use a pointer that was not set.
MonitorSettingsWidget::MonitorSettingsWidget(QWidget* parent) : QWidget(parent)
{
    const Json cfg = monitor::monitor_cfg();
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(forms::title("Моніторинг"));
    QLabel* hint = common::hint_label(
        QStringLiteral("Пошук нових тендерів за вашими напрямами"),
        QStringLiteral("У фоні програма шукає нові тендери за збереженими напрямами, відсіює їх за сумою, "
                       "часом до кінця подання, префіксами CPV і орієнтовною маржею (з ваших фактичних "
                       "закупівельних цін і попередніх автоматичних кошторисів) і сповіщає про кожен тендер "
                       "лише один раз.<br>Працює, поки програма відкрита, або — через системний планувальник "
                       "і команду нижче — коли вона закрита."));
    hint->setWordWrap(true);
    lay->addWidget(hint);

    auto* form = new QFormLayout;
    m_enabled = check(
        QStringLiteral("Увімкнути моніторинг"), get(cfg, keys::ENABLED),
        QStringLiteral("Працює, поки програма відкрита; без неї — Планувальник Windows (нижче)"), "enabled");
    form->addRow(m_enabled);
    // A longer interval in the store, say 2000, shows as 1440, and the next save stores 1440.
    m_interval = whole(5, 1440, get(cfg, keys::INTERVAL_MIN), 60, "interval_min", QStringLiteral(" хв"));
    form->addRow(QStringLiteral("Інтервал:"), m_interval);
    m_min_amount = forms::spin(0, 1e12, get(cfg, keys::MIN_AMOUNT), 0, 10000, " грн");
    m_min_amount->setObjectName(QStringLiteral("min_amount"));
    form->addRow(QStringLiteral("Мін. сума:"), m_min_amount);
    m_max_amount = forms::spin(0, 1e12, get(cfg, keys::MAX_AMOUNT), 0, 100000, " грн");
    // Qt shows this text at the box's minimum, so 0 reads as no limit, which is how prefilter()
    // treats it.
    m_max_amount->setSpecialValueText(QStringLiteral("без обмеження"));
    m_max_amount->setObjectName(QStringLiteral("max_amount"));
    form->addRow(QStringLiteral("Макс. сума:"), m_max_amount);
    m_min_days = forms::spin(0, 60, get(cfg, keys::MIN_DAYS_LEFT), 1, 1, " дн");
    m_min_days->setObjectName(QStringLiteral("min_days_left"));
    form->addRow(QStringLiteral("Мін. днів до кінця подання:"), m_min_days);
    m_cpv = new QLineEdit(codes_text(get(cfg, keys::CPV_PREFIXES)));
    m_cpv->setPlaceholderText(QStringLiteral("напр. 3023, 3213 (порожньо — будь-які)"));
    m_cpv->setObjectName(QStringLiteral("cpv_prefixes"));
    form->addRow(QStringLiteral("Префікси CPV:"), m_cpv);
    // Negative limits are allowed so that tenders at an expected loss can be let through: with
    // -10, an estimated margin of -5 passes.
    m_min_margin = forms::spin(-100, 100, get(cfg, keys::MIN_MARGIN_PCT), 1, 1, " %");
    m_min_margin->setObjectName(QStringLiteral("min_margin_pct"));
    form->addRow(QStringLiteral("Мін. оцінена маржа:"), m_min_margin);
    const Json& statuses = get(cfg, keys::STATUSES);
    m_enquiries = check(QStringLiteral("Період уточнень"), has_status(statuses, ENQUIRIES), {}, "enquiries");
    m_tendering =
        check(QStringLiteral("Подання пропозицій"), has_status(statuses, TENDERING), {}, "tendering");
    auto* status_row = new QHBoxLayout;
    status_row->addWidget(m_enquiries);
    status_row->addWidget(m_tendering);
    status_row->addStretch(1);
    form->addRow(QStringLiteral("Статуси:"), status_row);
    m_max_results = whole(10, 1000, get(cfg, keys::MAX_RESULTS), 100, "max_results");
    form->addRow(QStringLiteral("Макс. результатів на напрям:"), m_max_results);
    // A stored 0 shows as 15, the same number notify_step() falls back to.
    m_max_notify = whole(1, 200, get(cfg, keys::MAX_NOTIFY), 15, "max_notify");
    form->addRow(QStringLiteral("Макс. сповіщень за запуск:"), m_max_notify);
    // The switch alone is not enough: notify_step() also needs an AI key before it asks.
    m_ai_prefilter = check(QStringLiteral("AI-префільтр"), get(cfg, keys::AI_PREFILTER),
                           QStringLiteral("Оцінка релевантності дешевою моделлю, ≈0.001–0.003 $ за тендер"),
                           "ai_prefilter");
    form->addRow(m_ai_prefilter);
    // This also decides whether Telegram messages about new tenders can carry action buttons,
    // because notify_step() passes the tender's key only with it on.
    m_auto_pipeline =
        check(QStringLiteral("Автоматично у воронку"), get(cfg, keys::AUTO_PIPELINE),
              QStringLiteral("Перспективні тендери додаються зі статусом «новий»"), "auto_pipeline");
    form->addRow(m_auto_pipeline);
    // A pass also reads the Telegram button presses and sends snoozed reminders only while this is
    // on.
    m_reminders = check(QStringLiteral("Нагадування про дедлайни"), get(cfg, keys::REMINDERS),
                        QStringLiteral("За 72, 24 і 3 год до кінця подання"), "reminders");
    form->addRow(m_reminders);
    // Has no effect while the field of own codes below is empty, since results_step() then returns
    // at once.
    m_detect_results =
        check(QStringLiteral("Визначати результати"), get(cfg, keys::DETECT_RESULTS),
              QStringLiteral("Автоматично ставити «виграли/програли» для поданих (потрібен ЄДРПОУ)"),
              "detect_results");
    form->addRow(m_detect_results);
    m_edrpou = new QLineEdit(codes_text(get(cfg, keys::OUR_EDRPOU)));
    m_edrpou->setPlaceholderText(QStringLiteral("ваш ЄДРПОУ / ІПН (через кому, якщо кілька)"));
    m_edrpou->setObjectName(QStringLiteral("our_edrpou"));
    form->addRow(QStringLiteral("Наш ЄДРПОУ / ІПН:"), m_edrpou);
    // Comes after the field was filled from the store, because any text already there takes
    // precedence over the profile's code.
    take_profile_code();
    lay->addLayout(form);

    auto* buttons = new QHBoxLayout;
    auto* save_button = button(QStringLiteral("Зберегти"), "#198754");
    auto* run_button = button(QStringLiteral("▶ Запустити зараз"), "#0b5ed7");
    buttons->addWidget(save_button);
    buttons->addWidget(run_button);
    buttons->addStretch(1);
    lay->addLayout(buttons);

    m_last = plain_text::label(new QLabel);
    m_last->setObjectName(QStringLiteral("last_run"));
    m_last->setWordWrap(true);
    lay->addWidget(m_last);

    // The platform chooses only the wording here; the command itself comes from the scheduler
    // module.
    const bool windows = scheduler::current_platform() == scheduler::Platform::windows;
    const bool macos = scheduler::current_platform() == scheduler::Platform::macos;
    lay->addWidget(common::hint_label(
        windows
            ? QStringLiteral("Планувальник Windows:")
            : (macos ? QStringLiteral("Планувальник (launchd):") : QStringLiteral("Планувальник (cron):")),
        windows ? QStringLiteral("Виконайте один раз у cmd — моніторинг працюватиме без відкритої програми")
                : QStringLiteral(
                      "Виконайте один раз у Терміналі — моніторинг працюватиме без відкритої програми")));
    auto* command_row = new QHBoxLayout;
    m_command = new QLineEdit;
    // Read-only keeps the shown command equal to the generated one, while the text can still be
    // selected by hand.
    m_command->setReadOnly(true);
    m_command->setObjectName(QStringLiteral("scheduler_command"));
    auto* copy_button = button(QStringLiteral("Копіювати команду"), "#6c757d");
    command_row->addWidget(m_command, 1);
    command_row->addWidget(copy_button);
    lay->addLayout(command_row);
    m_command_note = new QLabel;
    m_command_note->setObjectName(QStringLiteral("command_note"));
    m_command_note->setWordWrap(true);
    m_command_note->setStyleSheet(QStringLiteral("color:#b45309;"));
    lay->addWidget(m_command_note);
    lay->addStretch(1);

    connect(save_button, &QPushButton::clicked, this, &MonitorSettingsWidget::save);
    // The save must come first: the pass reads its settings from the store, not from these
    // widgets. As a result changed() goes out before run_now().
    connect(run_button, &QPushButton::clicked, this, [this] {
        save();
        emit run_now();
    });
    connect(copy_button, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(command()); });

    // Takes the box's value rather than the stored one, so a stored 0 already gives the command
    // for 60 minutes.
    show_command(m_interval->value());
    show_last();
}

// The scheduler answers with the interval it can really keep. When that equals the one asked for,
// the note goes away; otherwise the note names both, so the user knows what the command will do.
void MonitorSettingsWidget::show_command(int interval_min)
{
    const scheduler::Command c = scheduler::scheduler_command(interval_min, program_path());
    m_command->setText(util::qs(c.text));
    // Setting the text leaves the cursor at its end; moving it back shows the beginning of a long
    // command.
    m_command->setCursorPosition(0);
    if (c.interval_min == interval_min) {
        m_command_note->clear();
        // Hidden as well as cleared, so an empty note takes no room in the layout.
        m_command_note->hide();
    } else {
        m_command_note->setText(
            util::qs("Планувальник не вміє запускати рівно кожні " + std::to_string(interval_min) +
                     " хв; команда запускатиме моніторинг " + interval_words(c.interval_min) +
                     " (найближчий можливий інтервал)."));
        m_command_note->show();
    }
}

QString MonitorSettingsWidget::command() const
{
    return m_command->text();
}

void MonitorSettingsWidget::save()
{
    Json statuses = Json::array();
    if (m_enquiries->isChecked())
        statuses.push_back(ENQUIRIES);
    if (m_tendering->isChecked())
        statuses.push_back(TENDERING);
    // With both boxes clear, tendering is stored, so a save never leaves the list of statuses
    // empty.
    if (statuses.empty())
        statuses.push_back(TENDERING);
    // All fields go into one update. Both code fields are stored as the trimmed text the user
    // typed, and split_codes() takes it apart when a pass reads it. The limit on full records,
    // keys::MAX_DETAILS, has no widget here and is not among the keys written.
    storage::update_section(monitor::MONITOR_SETTINGS.name(),
                            {{keys::ENABLED.name, m_enabled->isChecked()},
                             {keys::INTERVAL_MIN.name, m_interval->value()},
                             {keys::MIN_AMOUNT.name, m_min_amount->value()},
                             {keys::MAX_AMOUNT.name, m_max_amount->value()},
                             {keys::MIN_DAYS_LEFT.name, m_min_days->value()},
                             {keys::CPV_PREFIXES.name, util::trim(util::ss(m_cpv->text()))},
                             {keys::MIN_MARGIN_PCT.name, m_min_margin->value()},
                             {keys::STATUSES.name, statuses},
                             {keys::MAX_RESULTS.name, m_max_results->value()},
                             {keys::MAX_NOTIFY.name, m_max_notify->value()},
                             {keys::AI_PREFILTER.name, m_ai_prefilter->isChecked()},
                             {keys::AUTO_PIPELINE.name, m_auto_pipeline->isChecked()},
                             {keys::REMINDERS.name, m_reminders->isChecked()},
                             {keys::DETECT_RESULTS.name, m_detect_results->isChecked()},
                             {keys::OUR_EDRPOU.name, util::trim(util::ss(m_edrpou->text()))}});
    show_command(m_interval->value());
    // Emitted after the update, so a listener that reads the section gets the new values.
    emit changed();
}

// Fills the field only when two places are empty, the widget and the store, and itself stores
// nothing.
void MonitorSettingsWidget::take_profile_code()
{
    // Text in the field wins even when it has not been saved yet.
    if (!util::trim(util::ss(m_edrpou->text())).empty())
        return;
    // A user who has cleared the field but not saved still has a code in the store, so the
    // profile's code does not jump back in.
    if (!monitor::split_codes(get(monitor::monitor_cfg(), keys::OUR_EDRPOU)).empty())
        return;
    std::string code;
    try {
        code = util::trim(profiles::get_company().edrpou);
    } catch (const std::exception&) {
        return; // an unreadable profile leaves the field as it is
    }
    if (!code.empty())
        m_edrpou->setText(util::qs(code));
}

// A pass that was skipped or broken off stores no summary, so the line keeps showing the latest
// one that ran to its end.
void MonitorSettingsWidget::show_last()
{
    const Json last = storage::get_setting(monitor::LAST_KEY);
    // Only an object with a non-empty text under "ts" counts as a run; with nothing stored the
    // label says there was none yet.
    const bool stamped = last.is_object() && last.contains("ts") && last["ts"].is_string() &&
                         !last["ts"].get<std::string>().empty();
    m_last->setText(
        util::qs("Останній запуск: " + (stamped ? monitor::summary_text(last) : "ще не запускався")));
}

} // namespace monitor_settings
