/*
 * Builds form fields for settings pages: number boxes, masked secret rows, headings and scroll
 * areas, and carries secrets between a field and storage. A secret field carries the last shown or
 * stored text as a property on the widget itself. secret_row sets it, secret_to_save reads it to
 * tell an untouched empty field from a cleared one, and save_credential renews it after a
 * successful write. A field filled by other means needs remember_secret called, or clearing it
 * will not be saved.
 */
#include "core/ui/forms.h"

#include <QDoubleSpinBox>
#include <QRegularExpression>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "core/credentials.h"
#include "core/storage.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/util.h"

namespace forms {

namespace {

// A decimal box that writes its number as the program's formatters do, under every locale: a
// point before the decimals and a blank between the groups of three digits ("9 000", "1.25").
// What the user types is read the same way; a comma is taken as the decimal point too, so a
// Ukrainian keyboard habit works.
class DecimalSpinBox final : public QDoubleSpinBox
{
public:
    QString textFromValue(double value) const override { return common::num_text(value, decimals()); }

    // Text that does not parse, such as "-", leaves the current value in place.
    double valueFromText(const QString& text) const override { return number(strip(text)).value_or(value()); }

    QValidator::State validate(QString& input, int&) const override
    {
        const QString t = strip(input);
        static const QRegularExpression shape(QStringLiteral("^[+-]?[0-9]*(\\.[0-9]*)?$"));
        if (!shape.match(t).hasMatch())
            return QValidator::Invalid;
        const qsizetype point = t.indexOf(QLatin1Char('.'));
        // With two decimals "1.255" is refused, as three characters follow the point; with none,
        // even "5." is.
        if (point >= 0 && (decimals() == 0 || t.size() - point - 1 > decimals()))
            return QValidator::Invalid;
        const auto v = number(t);
        if (!v)
            return QValidator::Intermediate; // "", "-", "." on the way to a number
        // A number out of range stays Intermediate so typing can go on: with a minimum of 10, "1"
        // must be allowed on the way to "15".
        return *v >= minimum() && *v <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    }

private:
    // The typed text without prefix, suffix and blanks, with a comma made a point.
    QString strip(QString t) const
    {
        // Prefix and suffix come off before the blanks, because either may contain a blank and
        // would then no longer match. "9 000,5" ends as "9000.5".
        if (!prefix().isEmpty() && t.startsWith(prefix()))
            t.remove(0, prefix().size());
        if (!suffix().isEmpty() && t.endsWith(suffix()))
            t.chop(suffix().size());
        static const QRegularExpression blanks(QStringLiteral("\\s"));
        t.remove(blanks);
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        return t;
    }
    static std::optional<double> number(const QString& t) { return util::parse_number(t.toStdString()); }
};

} // namespace

QDoubleSpinBox* spin(double lo, double hi, double val, int dec, double step, const std::string& suffix)
{
    auto* box = new DecimalSpinBox;
    box->setDecimals(dec);
    box->setRange(lo, hi);
    box->setSingleStep(step);
    // The value goes in last: Qt rounds it to the decimals and clamps it to the range in force, so
    // under the default maximum of 99.99 a 9000 would be cut.
    box->setValue(val);
    if (!suffix.empty())
        box->setSuffix(util::qs(suffix));
    return box;
}

std::pair<QLineEdit*, QWidget*> secret_row(const std::string& value, const std::string& placeholder)
{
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
    QObject::connect(eye, &QPushButton::toggled, edit,
                     [edit](bool on) { edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
    // The layout makes the row the parent of the field, so the field lives only as long as the
    // row.
    lay->addWidget(edit, 1);
    lay->addWidget(eye);
    remember_secret(edit, value);
    return {edit, row};
}

QLabel* credential_note()
{
    auto* note = plain_text::label(new QLabel); // the store's own reason, which may quote the system
    note->setObjectName(QStringLiteral("credential_note"));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#c62828;"));
    note->hide();
    return note;
}

// Returns true also when there was nothing to write. Only StoreUnavailable is turned into false
// and a note; other exceptions reach the caller. `note` may be null.
bool save_credential(const std::string& section, const std::string& key, QLineEdit* edit, QLabel* note)
{
    const std::optional<std::string> value = secret_to_save(edit);
    if (value) {
        try {
            storage::update_section(section, {{key, *value}});
        } catch (const credentials::StoreUnavailable& e) {
            if (note) {
                note->setText(util::qs(e.what()));
                note->show();
            }
            return false;
        }
        // Done only after the write succeeded, so that after a failure a cleared field still
        // counts as cleared on the next try.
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
    edit->setProperty(SHOWN_SECRET, util::qs(util::trim(shown)));
}

// Empty with nothing shown before gives no value, so the store is left alone. If "abc" was shown
// and the field is now empty, the result is an empty string, which overwrites the stored one.
std::optional<std::string> secret_to_save(const QLineEdit* edit)
{
    const std::string text = util::trim(util::ss(edit->text()));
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

} // namespace forms
