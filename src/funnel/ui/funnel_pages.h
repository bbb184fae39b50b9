#pragma once
// The pages of the funnel area: the main tab "Воронка" and the settings pages "Сповіщення",
// "Моніторинг" and "Команда".

namespace funnel_pages {

// Registers the pages with the page registry (core/ui/pages.h).
void register_pages();

} // namespace funnel_pages
