// A header of the high layer's folder that the low layer includes.
#pragma once
#define HI_SHARED_SIZE 4
