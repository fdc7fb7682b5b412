#pragma once
// libsox as the program calls it: through the jumps of PN_Sox, which open
// the library at the first call (cmake/PeltraneLazyLibrary.cmake).
#include <sox.h>

#include "SoxRenames.h"
