#include "kit/session/log_capture.h"

void LogLine(const Str&) {}
void CaptureOpen() {}
void CaptureClose() {}
void CaptureWrite(const Str&) {}
void CaptureWriteLn(const Str&) {}
void CaptureCloseQuietly() {}
