/*
 * Supplies the application's icon and Windows taskbar identity, and builds the dialog that shows
 * the version, data sources, data folder and disclaimer. The dialog only reads configuration and
 * fills its layout from top to bottom in the constructor. Widgets and nested layouts placed in
 * that layout end up owned by the dialog, so nothing is deleted by hand.
 */
#include "core/ui/about.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shobjidl.h>
#endif

#include "core/config.h"
#include "core/util.h"

namespace about {

const std::string DISCLAIMER =
    config::APP_NAME +
    " — незалежна програма. Вона не є продуктом, сервісом чи офіційним застосунком ДП «Прозорро», "
    "Мінекономіки України або xAI і не пов'язана з ними, не схвалена і не спонсорована ними. "
    "Prozorro — назва і знак державної електронної системи закупівель; Grok і xAI — знаки компанії "
    "xAI. Ці назви згадуються лише як джерело даних і сервіс AI, яким ви користуєтеся за власним "
    "ключем.";

std::string icon_path()
{
    return config::RESOURCE_DIR + "/app_icon.png";
}

QIcon app_icon()
{
    const QString path = util::qs(icon_path());
    // A missing file gives a null icon, which callers can detect with isNull().
    return QFileInfo::exists(path) ? QIcon(path) : QIcon();
}

// Call this at startup before any window is shown, since Windows groups taskbar buttons by this
// id. The version is part of it, so different versions get separate groups. On other systems it
// does nothing.
void set_windows_app_id()
{
#ifdef Q_OS_WIN
    const std::wstring id =
        QString::fromStdString(config::APP_NAME_LATIN + "." + config::APP_VERSION).toStdWString();
    SetCurrentProcessExplicitAppUserModelID(id.c_str()); // a failure leaves the default grouping
#endif
}

namespace {

QString host_text(const std::string& service)
{
    // The host comes from the configured address, so the dialog follows a changed setting. It is
    // escaped because the label renders it as HTML.
    return util::qs(util::html_escape(config::host_of(config::base_url(service))));
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(util::qs("Про програму " + config::APP_NAME));
    setWindowIcon(app_icon());
    setMinimumWidth(560);
    auto* lay = new QVBoxLayout(this);

    auto* head = new QHBoxLayout;
    const QString icon_file = util::qs(icon_path());
    if (QFileInfo::exists(icon_file)) {
        QPixmap pix(icon_file);
        // An existing file may still fail to decode; the picture is then left out and the name
        // takes the whole row.
        if (!pix.isNull()) {
            auto* pic = new QLabel;
            pic->setObjectName(QStringLiteral("about_icon"));
            // Fits the picture into a 96 by 96 box without distortion: 200 by 100 becomes 96 by
            // 48.
            pic->setPixmap(pix.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            head->addWidget(pic, 0, Qt::AlignTop);
        }
    }
    // The multi-argument arg() fills all places in one pass, so a percent sign followed by a digit
    // inside a value is not replaced again.
    auto* name = new QLabel(
        QStringLiteral("<h2 style=\"margin:0\">%1 %2</h2><span style=\"color:#666\">%3</span>")
            .arg(util::qs(config::APP_NAME), util::qs(config::APP_VERSION),
                 util::qs(config::APP_NAME_LATIN + " · пошук і аналіз публічних закупівель, кошторис, "
                                                   "підбір виконавців")));
    name->setObjectName(QStringLiteral("about_name"));
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    head->addWidget(name, 1);
    lay->addLayout(head);

    auto* sources = new QLabel(
        QStringLiteral(
            "<b>Дані:</b> публічне API Prozorro (%1, %2) — відкриті дані відповідно до законодавства "
            "про публічні закупівлі.<br><b>AI:</b> xAI (%3) — лише з вашим власним ключем, оплата "
            "напряму в xAI.")
            .arg(host_text("portal"), host_text("prozorro_api"), host_text("xai")));
    sources->setObjectName(QStringLiteral("about_sources"));
    sources->setTextFormat(Qt::RichText);
    sources->setWordWrap(true);
    lay->addWidget(sources);

    auto* folder =
        new QLabel(util::qs("Ваші дані зберігаються лише на цьому комп'ютері: " + config::DATA_DIR));
    folder->setObjectName(QStringLiteral("about_data_dir"));
    // Plain text keeps characters such as & or < in a folder path from being read as markup.
    folder->setTextFormat(Qt::PlainText);
    folder->setStyleSheet(QStringLiteral("color:#555"));
    folder->setWordWrap(true);
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lay->addWidget(folder);

    auto* notice = new QLabel(util::qs(DISCLAIMER));
    notice->setObjectName(QStringLiteral("disclaimer"));
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    // The style selector matches the object name set above; renaming one without the other loses
    // the box.
    notice->setStyleSheet(QStringLiteral("QLabel#disclaimer { background:#f4f6f8; border:1px solid #d6dbe0; "
                                         "border-radius:6px; padding:8px; color:#333; }"));
    lay->addWidget(notice);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    // The Ok button has the accept role, so pressing it emits accepted, which closes the dialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    lay->addWidget(buttons);
}

} // namespace about
