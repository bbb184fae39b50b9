#include "app/wiring.h"
#include "search/cpv.h"
