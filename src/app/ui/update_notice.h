#pragma once
// The news of a new version, in the window's status bar: "⬆ " and the check's message (ending in
// "…" where the bar is too narrow; the banner's whole invitation in its tooltip), the button
// "Що нового / оновити" and "✕". It sits in the status bar, so the page under the pointer never
// moves when a check answers late and the banner above the tabs keeps its own rules (the first
// run's hint stays). It hides itself as soon as no new version is held any more (a later check
// found the program up to date) and tells the newest version held when a later check found one. The
// window connects open_requested() to the update dialog.

#include <string>

#include <QFrame>

class QLabel;
class QPushButton;

namespace update_notice {

class UpdateNotice final : public QFrame
{
    Q_OBJECT
public:
    explicit UpdateNotice(QWidget* parent = nullptr);
    ~UpdateNotice() override;

    // Shows the news of a new version with the check's message.
    void show_update(const std::string& message);

    QLabel* label() const { return m_text; }
    QPushButton* button() const { return m_button; }
    QPushButton* hide_button() const { return m_hide; }

signals:
    void open_requested();

private:
    // Tells the held version, or hides once nothing is held for the button to show.
    void follow_held();
    void set_message(const std::string& message);

    QLabel* m_text = nullptr;
    QPushButton* m_button = nullptr;
    QPushButton* m_hide = nullptr;
    int m_listener = 0;
};

} // namespace update_notice
