#pragma once
// The pages and dialogs of the service area.

namespace service_pages {

// Registers them with the page registry (core/ui/pages.h): the settings page "Сервіс", the update
// dialog for the new version the program holds, and the feedback dialog for the server of the
// update address in force.
void register_pages();

} // namespace service_pages
