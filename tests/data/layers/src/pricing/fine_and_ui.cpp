#include "feasibility/analysis.h"
#include "pricing/ui/x.h"
