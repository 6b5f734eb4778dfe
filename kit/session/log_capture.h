// The activity log LOG<n>.TXT and the capture file TAVCAP.<n>.
#pragma once

#include "kit/util/counted_string.h"

void LogLine(const Str& text);
void CaptureOpen();
void CaptureClose();
void CaptureWrite(const Str& text);
void CaptureWriteLn(const Str& text);
// The shutdown's close, which ignores a failure.
void CaptureCloseQuietly();
