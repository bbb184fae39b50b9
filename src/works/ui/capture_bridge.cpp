/*
 * Turns the receiver's callbacks into signals of one shared object and starts the receiver's
 * server. ensure_server reads the settings, makes the bridge, then starts the server, so the
 * callbacks are in place before the first request. Its failures come back as text beginning with
 * "помилка", which callers can test for.
 */
#include "works/ui/capture_bridge.h"

#include <QCoreApplication>
#include <QPointer>

#include "works/sources.h"

namespace capture_bridge {

namespace {

QPointer<CaptureBridge>& the_bridge()
{
    // A QPointer goes null when the application deletes its child, so bridge() makes a new object
    // instead of returning a dangling pointer.
    static QPointer<CaptureBridge> b;
    return b;
}

} // namespace

CaptureBridge::CaptureBridge(QObject* parent) : QObject(parent)
{
    // Queued delivery copies the event between threads, which needs a registered type.
    qRegisterMetaType<receiver::CaptureEvent>();
    receiver::set_on_capture([this](const receiver::CaptureEvent& event) { emit captured(event); });
    receiver::set_on_olx_code([this](const std::string& status, const std::string& text) {
        emit olx(util::qs(status), util::qs(text));
    });
}

CaptureBridge::~CaptureBridge()
{
    receiver::set_on_capture(nullptr);
    receiver::set_on_olx_code(nullptr);
}

CaptureBridge* bridge()
{
    QPointer<CaptureBridge>& b = the_bridge();
    if (!b)
        b = new CaptureBridge(QCoreApplication::instance());
    return b.data();
}

std::string ensure_server()
{
    Json cfg;
    try {
        // The first read stores a new token, which needs the credential store.
        cfg = sources::cfg();
    } catch (const std::exception& e) {
        return std::string("помилка: ") + e.what();
    }
    bridge();
    long long port = util::whole_of(util::field(cfg, "capture_port"));
    if (port <= 0)
        port = receiver::DEFAULT_PORT;
    try {
        return receiver::start_server(static_cast<int>(port), util::text_field(cfg, "capture_token"));
    } catch (const receiver::Unavailable& e) {
        return std::string("помилка: ") + e.what();
    } catch (const std::exception& e) {
        return "помилка: порт " + std::to_string(port) + " зайнятий (" + e.what() + ")";
    }
}

} // namespace capture_bridge
