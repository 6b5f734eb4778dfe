/*
 * Takes a text and discards it, so nothing is written.
 */
#include "kit/output/local_write.h"

void LocalWrite(const Str&) {}
