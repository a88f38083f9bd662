#ifndef ZR_TOOLKIT_H
#define ZR_TOOLKIT_H

#include "ZrTextCodec.h"

#endif
