// Carrier, time limit, events, blanker and incoming calls while keys are awaited.
#pragma once

bool SuperviseTick();
void CheckTimeLimit();
void WriteLockoutRecord();
