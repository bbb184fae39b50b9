#include "core/ui/forms.h"
#include "pricing/estimate.h"
#include "ai/ui/docs_page.h"
