#pragma once
// Carries the capture receiver's events into the window's thread. The receiver calls back in its
// request threads; `bridge()` makes one CaptureBridge in the thread of its first call (the main
// window at start) and installs its emitters as the receiver's callbacks, so its signals reach
// the receivers connected in that thread queued:
//   captured(event): a page captured from the browser was stored (receiver::CaptureEvent);
//   olx(status, text): the OLX login ended, status "ok" with the account or "error" with the text.

#include <string>

#include <QObject>
#include <QString>

#include "works/receiver.h"

namespace capture_bridge {

class CaptureBridge final : public QObject
{
    Q_OBJECT
public:
    explicit CaptureBridge(QObject* parent = nullptr);
    // Takes its emitters off the receiver first, so no request thread calls into a bridge gone.
    ~CaptureBridge() override;

signals:
    void captured(const receiver::CaptureEvent& event);
    void olx(const QString& status, const QString& text);
};

// The process's one bridge, made again when its object has been destroyed.
CaptureBridge* bridge();

// Starts the receiver on the section's port (8765 when none) with its token, the bridge made
// first; returns the receiver's address, "помилка: порт {port} зайнятий ({error})", or
// "помилка: {reason}" when the receiver's module cannot be loaded.
std::string ensure_server();

} // namespace capture_bridge
