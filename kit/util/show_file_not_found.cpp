#include "kit/util/banner.h"
#include "kit/util/helpers.h"
#include "pc/console.h"

void ShowFileNotFound(const Str& path) {
  pc::crt::ClrScr();
  pc::crt::WriteLn(kKitBanner);
  Str rule;
  for (int i = 0; i < kRuleLength; ++i) rule.Append(kRuleChar);
  pc::crt::WriteLn(rule.View());
  // Written as it stands: a path may hold "@" that colour codes would eat.
  Str line = Str::Of(kSquare) + " File not found [" + path + "]";
  pc::crt::WriteLn(line.View());
}
