#pragma once
// Baidu netdisk: the share page chooses the flow. BaiduResolver::ResolveShare
// is the entry; the older flow's resolver keeps its cookies between resolves.

#include "services/baidu/baidu_legacy.h"
