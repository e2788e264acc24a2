#include "common/allocator.h"
