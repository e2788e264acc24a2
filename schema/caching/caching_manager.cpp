/*
 * Out-of-line definitions for the caching device classes and their visitors: the destructors that
 * the header only declares, and the two texts per class that the shared CachingDevice template
 * reads, one published as the type attribute at construction, the other put before the key in
 * BuildUniqueId.
 */
#include "schema/caching/caching_manager.h"

namespace Schema {

VisitorCachingManager::~VisitorCachingManager() {}
VisitorCachingManagerCVA::~VisitorCachingManagerCVA() {}
VisitorCachingManagerCacheVol::~VisitorCachingManagerCacheVol() {}
VisitorCachingManagerDataVol::~VisitorCachingManagerDataVol() {}

// The tag keeps equal keys of different classes apart: key 7 gives "CachingManager:7" here but
// "CachingManagerCVA:7" below.
const char* const CachingManager::kTypeValue = "ATTR_VALUE_TYPE_CACHING_MANAGER";
const char* const CachingManager::kTag = "CachingManager:";
CachingManager::~CachingManager() {}

const char* const CachingManagerCVA::kTypeValue = "ATTR_VALUE_TYPE_CACHING_MANAGER_CVA";
const char* const CachingManagerCVA::kTag = "CachingManagerCVA:";
CachingManagerCVA::~CachingManagerCVA() {}

const char* const CachingManagerCacheVol::kTypeValue = "ATTR_VALUE_TYPE_CACHING_MANAGER_CACHE_VOL";
const char* const CachingManagerCacheVol::kTag = "CachingManagerCacheVol:";
CachingManagerCacheVol::~CachingManagerCacheVol() {}

const char* const CachingManagerDataVol::kTypeValue = "ATTR_VALUE_TYPE_CACHING_MANAGER_DATA_VOL";
const char* const CachingManagerDataVol::kTag = "CachingManagerDataVol:";
CachingManagerDataVol::~CachingManagerDataVol() {}

} // namespace Schema
