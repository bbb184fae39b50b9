#pragma once
// What the works area's pages share: outside texts in rich text (partner records, AI finds and
// registry answers are escaped before they go into a label or a browser, and only http and https
// addresses become links; any other address, javascript:, file:, data:, stays visible as text),
// and their coloured buttons.

#include <string>

#include <QString>

class QPushButton;

namespace page_kit {

// A push button in the common coloured style, named `name`, with an optional tooltip.
QPushButton* button(const QString& text, const char* color, const char* name, const QString& tip = {});

// An http or https address with a host.
bool is_web_address(const std::string& url);
// "<a href=\"{url}\">{text}</a>" for a web address, else the text alone; both escaped.
std::string web_link(const std::string& url, const std::string& text);

} // namespace page_kit
