#include "pricing/estimate.h"
#include "core/util.h"
