#include "core/ui/forms.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "core/credentials.h"
#include "core/storage.h"
#include "core/util.h"

namespace forms {

QDoubleSpinBox* spin(double lo, double hi, double val, int dec, double step, const std::string& suffix)
{
    auto* box = new QDoubleSpinBox;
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
    area->setWidget(w);
    return area;
}

} // namespace forms
