// The feedback sender: a short message, its kind and an optional e-mail posted to the update
// server, with the program's version and the system's name and nothing of the user's data.
#include "service/updater.h"

#include <QSysInfo>
#include <QUrl>

#include "core/net.h"

namespace updater {

const std::vector<FeedbackKind> KINDS = {
    {"idea", "Ідея / побажання"},
    {"bug", "Помилка"},
    {"question", "Питання"},
    {"other", "Інше"},
};

std::string feedback_url(const std::optional<std::string>& update_url)
{
    const std::string given = update_url ? *update_url : default_update_url();
    const QUrl u(util::qs(safe_url(given) ? given : default_update_url()));
    return u.scheme().toLower().toStdString() + "://" +
           u.authority(QUrl::FullyEncoded).section(u'@', -1).toStdString() + "/api/feedback";
}

Json feedback_body(const std::string& message, const std::string& kind, const std::string& email)
{
    const std::string platform =
        util::trim(QSysInfo::kernelType().toStdString() + " " + QSysInfo::kernelVersion().toStdString() +
                   " " + QSysInfo::currentCpuArchitecture().toStdString());
    return {{"message", util::first_chars(util::trim(message), 5000)},
            {"kind", kind},
            {"email", util::first_chars(util::trim(email), 200)},
            {"app_version", config::APP_VERSION},
            {"platform", util::first_chars(platform, 120)}};
}

void send_feedback(const std::string& message, const std::string& kind, const std::string& email,
                   const std::string& endpoint, double timeout)
{
    if (util::code_points(util::trim(message)) < 5)
        throw UpdateError("Напишіть, будь ласка, хоча б кілька слів.");
    const std::string url = endpoint.empty() ? feedback_url() : endpoint;
    if (!safe_url(url))
        throw UpdateError("Адреса сервера має починатися з https://");
    long status = 0;
    try {
        net::Request req = net::json_request(url, feedback_body(message, kind, email), timeout);
        req.redirect_allowed = safe_url;
        status = net::http().send(req).status;
    } catch (const net::TransportError& e) {
        // The retries of a busy or failing server ran out: its last answer is the answer.
        if (e.kind() != net::TransportError::Kind::Status || e.last_status() == 0)
            throw;
        status = e.last_status();
    }
    if (status == 429)
        throw UpdateError("Забагато відгуків за годину — спробуйте пізніше.");
    if (status >= 400)
        throw UpdateError("Сервер не прийняв відгук (HTTP " + std::to_string(status) + ").");
}

} // namespace updater
