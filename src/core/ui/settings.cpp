/*
 * Builds the tabs of the settings window and the form helpers their pages share. A credential
 * makes a round: secret_row shows it masked and remembers it on the edit as a property,
 * secret_to_save weighs the field's text against that property, and save_credential writes the
 * outcome and remembers it as the new shown value. A field filled without remember_secret counts
 * as one that showed nothing, so emptying it would delete nothing. SettingsWidget constructs its
 * pages first and then adds them as tabs from one table.
 */
#include "core/ui/settings.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "ai/ui/ai_settings.h"
#include "core/credentials.h"
#include "core/storage.h"
#include "core/util.h"
#include "search/ui/profiles.h"

namespace settings {

const std::vector<std::string> L_HEADERS = {
    "Напрям", "Спосіб", "Тариф, $", "База (kg/wm)", "Об'ємний коеф., кг/м³", "Мінімум, $", "Днів"};

QDoubleSpinBox* spin(double lo, double hi, double val, int dec, double step, const std::string& suffix)
{
    auto* box = new QDoubleSpinBox;
    // Decimals and range come before the value, because QDoubleSpinBox rounds and clamps what it
    // is given: with its default maximum of 99.99, a value of 150 set first would become 99.99.
    box->setDecimals(dec);
    box->setRange(lo, hi);
    box->setSingleStep(step);
    box->setValue(val);
    if (!suffix.empty())
        box->setSuffix(util::qs(suffix));
    return box;
}

std::pair<QLineEdit*, QWidget*> secret_row(const std::string& value, const std::string& placeholder)
{
    // The row has no parent yet. Its layout makes the edit and the button its children, so whoever
    // places the row takes over all three.
    auto* row = new QWidget;
    auto* lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    auto* edit = new QLineEdit(util::qs(value));
    edit->setEchoMode(QLineEdit::Password);
    edit->setPlaceholderText(util::qs(placeholder));
    auto* eye = new QPushButton(QStringLiteral("👁"));
    eye->setCheckable(true);
    eye->setFixedWidth(34);
    eye->setToolTip(QStringLiteral("Показати / сховати"));
    // The edit is the connection's context object, so the lambda is never called with an edit that
    // is gone.
    QObject::connect(eye, &QPushButton::toggled, edit,
                     [edit](bool on) { edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
    lay->addWidget(edit, 1);
    lay->addWidget(eye);
    remember_secret(edit, value);
    return {edit, row};
}

QLabel* credential_note()
{
    auto* note = new QLabel;
    note->setObjectName(QStringLiteral("credential_note"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#c62828;"));
    note->hide();
    return note;
}

bool save_credential(const std::string& section, const std::string& key, QLineEdit* edit, QLabel* note)
{
    // No value means nothing to write, yet the call still clears the note and succeeds, so an
    // earlier refusal does not stay on show.
    const std::optional<std::string> value = secret_to_save(edit);
    if (value) {
        try {
            // Only StoreUnavailable becomes a false return; another exception passes on to the
            // caller.
            storage::update_section(section, {{key, *value}});
        } catch (const credentials::StoreUnavailable& e) {
            if (note) {
                note->setText(util::qs(e.what()));
                note->show();
            }
            return false;
        }
        // Reached only after a successful write. A deleted key is then remembered as empty, and
        // the next save of the empty field sends nothing; after a refusal the old value stays
        // remembered, so a retry sends the deletion again.
        remember_secret(edit, *value);
    }
    if (note) {
        note->clear();
        note->hide();
    }
    return true;
}

namespace {
const char* const SHOWN_SECRET = "shown_secret";
}

void remember_secret(QLineEdit* edit, const std::string& shown)
{
    // Trimmed as secret_to_save trims the text, so a value of spaces alone counts as nothing
    // shown.
    edit->setProperty(SHOWN_SECRET, util::qs(util::trim(shown)));
}

std::optional<std::string> secret_to_save(const QLineEdit* edit)
{
    const std::string text = util::trim(util::ss(edit->text()));
    // With "abc" shown, a field now holding only spaces gives an empty string (delete); with
    // nothing shown it gives nullopt. An unchanged "abc" is returned and written again.
    if (text.empty() && edit->property(SHOWN_SECRET).toString().isEmpty())
        return std::nullopt;
    return text;
}

QLabel* title(const std::string& text)
{
    auto* label = new QLabel(util::qs(text));
    label->setStyleSheet(
        QStringLiteral("font-weight:bold; font-size:16px; color:#0b5ed7; margin-bottom:4px;"));
    return label;
}

QScrollArea* scroll(QWidget* w)
{
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    // The area takes ownership of `w`.
    area->setWidget(w);
    return area;
}

namespace {

// Pages of subsystems that are not part of the program yet: an empty page in their place.
QWidget* placeholder_page(const char* name)
{
    auto* page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    return page;
}

} // namespace

SettingsWidget::SettingsWidget(QWidget* parent) : QTabWidget(parent)
{
    // Each page is built here once; a page that lands replaces its placeholder on its line.
    m_ai = new ai_settings::AISettingsWidget;
    m_company = new profiles::CompanyWidget;
    m_directions = new profiles::DirectionsWidget;
    m_sources = placeholder_page("settings_sources");
    m_notify = placeholder_page("settings_notify");
    m_monitor = placeholder_page("settings_monitor");
    m_counterparty = placeholder_page("settings_counterparty");
    m_logistics = placeholder_page("settings_logistics");
    m_customs = placeholder_page("settings_customs");
    m_team = placeholder_page("settings_team");
    m_service = placeholder_page("settings_service");

    // The order of the rows is the order of the tabs. `scrolled` decides which widget becomes the
    // tab's own: a scroll area around the page, or the page itself.
    const struct
    {
        QWidget* page;
        const char* label;
        bool scrolled;
    } tabs[] = {
        {m_ai, "AI і витрати", true},
        {m_company, "Компанія", true},
        {m_directions, "Напрями", false},
        {m_sources, "Джерела", true},
        {m_notify, "Сповіщення", true},
        {m_monitor, "Моніторинг", true},
        {m_counterparty, "Контрагенти", true},
        {m_logistics, "Логістика", false},
        {m_customs, "Мито", false},
        {m_team, "Команда", true},
        {m_service, "Сервіс", true},
    };
    for (const auto& t : tabs)
        addTab(t.scrolled ? static_cast<QWidget*>(settings::scroll(t.page)) : t.page,
               QString::fromUtf8(t.label));
}

int SettingsWidget::index_of_page(QWidget* page) const
{
    if (!page)
        return -1;
    for (int i = 0; i < count(); ++i) {
        QWidget* w = widget(i);
        if (w == page)
            return i;
        // For a scrolled tab widget(i) is the area, not the page: the company page is found here
        // at index 1, the directions page by the test above at index 2.
        if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widget() == page)
            return i;
    }
    return -1;
}

bool SettingsWidget::show_page(QWidget* page)
{
    // An unknown or null page leaves the current tab as it is.
    const int i = index_of_page(page);
    if (i < 0)
        return false;
    setCurrentIndex(i);
    return true;
}

} // namespace settings
