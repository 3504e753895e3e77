// The amount of video memory the defaults depend on.
#pragma once

// Bytes of the adapter of the stored "CurMonitor" (through WMI), else DirectDraw's
// total of video memory; 0 when neither can say.
unsigned long long GetVideoMemoryOfMonitor();
// The monitor number of a raw "CurMonitor" text ("2: 1" gives 1); numbers outside
// 0 .. adapterCount - 1 and unreadable texts give 0.
unsigned MonitorNumberFromText(const char* text, unsigned adapterCount);
