#include "kit/output/scanner.h"

void ExpandText(const Str& text, Str& p1, Str& p2, Str& p3, ExpandMode) {
  p1 = text;
  p2.Clear();
  p3.Clear();
}
