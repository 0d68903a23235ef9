// Bodies of the exports, run once an export's preconditions hold. Each
// returns 0 or a negative status code.
#pragma once

#include "load_report.h"

namespace quillon::ops {

// Device application channel.
int ProbeDevice(int* foundPort, int portNumber, int baud, bool latchFixedBaud);
int CloseApplicationPort();
int ReadParameterBlock(unsigned char* block);
int WriteParameterBlock(const unsigned char* block);
int JumpToBootLoader();

// Boot connection and processor definition.
int OpenBootConnection(int portNumber, int baud, int processorCode);
int SetProcessor(int processorCode);
int ReadVersion(char* text);
int CheckId();
int ResetDevice();

// Image. A load tells why and where it refused a file; the export hands on
// its status alone.
LoadReport LoadImageFile(const char* path, int format);
int WriteRangeListing(char* text);
int RangeListingSize();

// Flash operations.
int EraseBlocks();
int ProgramPages();
int ReadPages();
int VerifyRanges();

}  // namespace quillon::ops
