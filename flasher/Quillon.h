/*
 * Quillon - flash programming library for M16C and M32C based devices.
 *
 * The one public header: the 22 exported functions, their status codes and
 * the bits of the state word. Plain C; usable from C and C++.
 *
 * Every export returns 0 on success or one of the negative ERR_ codes below;
 * none ever returns a positive value. Outputs go through caller-provided
 * pointers; the library allocates nothing for the caller and keeps no
 * caller pointer. The library serves one caller at a time.
 */
#ifndef QUILLON_H
#define QUILLON_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  define QUILLON_API
#elif defined(QUILLON_BUILDING_LIBRARY)
#  define QUILLON_API __attribute__((visibility("default")))
#else
#  define QUILLON_API
#endif

/* Status codes. */
#define ERR_FAILED      (-1)
#define ERR_PORT        (-100)
#define ERR_PURGE       (-101)
#define ERR_CHECKSUM    (-102)
#define ERR_NO_ANSWER   (-105)
#define ERR_PROCESSOR   (-106)
#define ERR_NOT_OPEN    (-107)
#define ERR_COMM        (-108)
#define ERR_WRITE       (-109)
#define ERR_FILE        (-110)
#define ERR_NO_BOOT     (-111)
#define ERR_NO_ID       (-112)
#define ERR_BOOT_OPEN   (-113)
#define ERR_NO_VERSION  (-114)
#define ERR_ID          (-115)
#define ERR_PROGRAM     (-120)
#define ERR_READBACK    (-121)
#define ERR_COMPARE     (-122)
#define ERR_NO_IMAGE    (-123)
#define ERR_ERASE       (-124)

/* Bits of the state word reported by KVBOOT_State. */
#define STATE_ID_OK          0x08
#define STATE_SYNC_FAILED    0x10
#define STATE_BOOT_OPEN      0x20
#define STATE_IMAGE_LOADED   0x40

/* Firmware file formats for KVBOOT_ReadFile (any value other than 0 is Intel HEX). */
#define QUILLON_FORMAT_SRECORD   0
#define QUILLON_FORMAT_INTEL_HEX 1

/* Size of the device application's parameter block. */
#define QUILLON_PARAMETER_BLOCK_SIZE 1024

/* Device application channel. */
QUILLON_API int VUZA_Init(int* foundPort, int portNumber);
QUILLON_API int VUZA_InitFix(int* foundPort, int portNumber, int baud);
QUILLON_API int VUZA_Close(void);
QUILLON_API int VUZA_ReadPara(unsigned char* block);
QUILLON_API int VUZA_WritePara(const unsigned char* block);
QUILLON_API int KVBOOT_Jump(void);

/* Boot connection and processor definition. */
QUILLON_API int KVBOOT_Init(int portNumber, int baud, int processorCode);
QUILLON_API int KVBOOT_SetDev(int processorCode);
QUILLON_API int KVBOOT_Vers(char* text);
QUILLON_API int KVBOOT_IDcheck(void);
QUILLON_API int KVBOOT_Reset(void);
QUILLON_API int KVBOOT_State(short* flags);

/* Firmware image. */
QUILLON_API int KVBOOT_ReadFile(const char* path, int format);
QUILLON_API int KVBOOT_ProgLength(int* length);
QUILLON_API int KVBOOT_AdrArea(char* text);
QUILLON_API int KVBOOT_BufLenAdr(int* size);
QUILLON_API int KVBOOT_BlkBel(short* mask);

/* Flash operations. */
QUILLON_API int KVBOOT_Erase(void);
QUILLON_API int KVBOOT_Program(void);
QUILLON_API int KVBOOT_Read(void);
QUILLON_API int KVBOOT_Verify(void);
QUILLON_API int KVBOOT_ErPrVer(void);

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_H */
