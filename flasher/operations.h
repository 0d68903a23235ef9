// Bodies of the exports, run once an export's preconditions hold. Each
// returns 0 or a negative status code.
#pragma once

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

// Image.
int LoadImageFile(const char* path, int format);
int WriteRangeListing(char* text);
int RangeListingSize();

// Flash operations.
int EraseBlocks();
int ProgramPages();
int ReadPages();
int VerifyRanges();

}  // namespace quillon::ops
