#include "app/ui/update_notice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/banner.h"
#include "core/ui/common.h"
#include "core/ui/plain_text.h"
#include "core/util.h"
#include "service/updater.h"

namespace update_notice {

UpdateNotice::UpdateNotice(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("update_notice"));
    setStyleSheet(QStringLiteral("QFrame#update_notice { background:#fff3cd; border-radius:6px; }"));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(8, 0, 4, 0);
    // Short of room the news gives way, cut with "…", so the day's spend and count beside it
    // stay whole; its tooltip holds it whole.
    m_text = new common::ElideLabel;
    lay->addWidget(m_text, 1);
    m_button = new QPushButton;
    lay->addWidget(m_button);
    m_hide = new QPushButton(QStringLiteral("✕"));
    m_hide->setObjectName(QStringLiteral("update_notice_hide"));
    m_hide->setFixedWidth(28);
    m_hide->setToolTip(QStringLiteral("Сховати"));
    lay->addWidget(m_hide);
    connect(m_button, &QPushButton::clicked, this, [this] {
        follow_held();
        if (!isHidden())
            emit open_requested();
    });
    connect(m_hide, &QPushButton::clicked, this, &QWidget::hide);
    // The held result changes in the thread of the check's result; the notice follows in its own.
    m_listener = updater::listen_held([this] {
        QMetaObject::invokeMethod(
            this, [this] { follow_held(); }, Qt::QueuedConnection);
    });
    hide();
}

UpdateNotice::~UpdateNotice()
{
    updater::forget_held_listener(m_listener);
}

void UpdateNotice::show_update(const std::string& message)
{
    set_message(message);
    show();
}

void UpdateNotice::set_message(const std::string& message)
{
    // The status bar shares its line with the AI and monitoring states: the news says the version
    // and leaves the invitation to its button, the banner's whole text to the tooltip.
    const banner::Banner b = banner::update(message);
    m_text->setText(QStringLiteral("⬆ ") + util::qs(message));
    m_text->setToolTip(plain_text::tip(b.text));
    m_button->setText(util::qs(b.button));
}

void UpdateNotice::follow_held()
{
    // A later check may have found a newer version than the one told: the news tells the held one.
    if (const auto held = updater::held_update())
        set_message(held->message);
    else
        hide();
}

} // namespace update_notice
