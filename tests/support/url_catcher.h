#pragma once
// Stands in for the desktop in GUI tests: registered with QDesktopServices::setUrlHandler for a
// scheme, it keeps every address the program asks the desktop to open.

#include <QList>
#include <QObject>
#include <QUrl>

namespace support {

class UrlCatcher final : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

} // namespace support
