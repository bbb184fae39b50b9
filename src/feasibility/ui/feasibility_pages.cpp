#include "feasibility/ui/feasibility_pages.h"

#include "core/ui/pages.h"
#include "core/ui/routes.h"
#include "feasibility/ui/review.h"

namespace feasibility_pages {

void register_pages()
{
    // The funnel, below this area, opens the post-award reviews by name.
    pages::add_dialog(dialogs::REVIEW, [](QWidget* parent) { return new review::ReviewDialog(parent); });
}

} // namespace feasibility_pages
