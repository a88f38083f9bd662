#ifndef ZR_DATASET_H
#define ZR_DATASET_H

#include "ZrDataSource.h"

#endif
