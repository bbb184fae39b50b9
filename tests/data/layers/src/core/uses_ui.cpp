#include "core/ui/forms.h"
