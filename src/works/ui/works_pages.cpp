#include "works/ui/works_pages.h"

#include "core/ui/pages.h"

namespace works_pages {

void register_pages()
{
}

} // namespace works_pages
