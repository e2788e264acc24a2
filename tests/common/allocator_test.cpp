#include "common/allocator.h"

#include <gtest/gtest.h>
