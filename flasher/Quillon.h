/*
 * Quillon - flash programming library for M16C and M32C based devices.
 *
 * The one public header: the 22 exported functions, their status codes and
 * the bits of the state word. Plain C; usable from C and C++.
 *
 * Every export returns 0 on success or one of the negative ERR_ codes below;
 * none ever returns a positive value. Outputs go through caller-provided
 * pointers; the library allocates nothing for the caller and keeps no
 * caller pointer. The library serves one caller at a time, and one port at a
 * time.
 *
 * Rules that hold for every export:
 *
 * - Refusals. Each export first tests the state of the library (its gates,
 *   tabled below), then its arguments, in the order its description gives.
 *   A refusal returns its code at once: nothing is sent, no port is opened or
 *   closed, nothing waits, no field of the library's state changes and no
 *   output is written (the probes' found port excepted: it is 0 after every
 *   failure).
 * - Pointers. Any pointer argument may be NULL. A NULL output or input
 *   buffer is refused with ERR_FAILED; a NULL file name is a file that cannot
 *   be opened (ERR_FILE). The library cannot see how large a buffer is: each
 *   export states the size it needs.
 * - Integers. An argument outside its range is refused with the code its
 *   export names; the whole value counts (65539 is no processor code 3).
 * - Failed calls. A call that fails after its refusals changes only what its
 *   description says it changes; in particular a failed call leaves the
 *   fixed baud rate, the open port and the loaded image as they were, except
 *   that a probe or KVBOOT_Init closes a port still open before it starts,
 *   KVBOOT_Reset ends the connection in every case, a boot connection whose
 *   boot loader answers out of step with its speed ends (STATE_SYNC_FAILED),
 *   and a failed KVBOOT_ReadFile empties the image.
 *
 * The line's three states and what each export does in them ("runs": the
 * export goes on to its arguments and its work):
 *
 *   export                 no port open    application port   boot connection
 *   ---------------------  --------------  -----------------  ---------------
 *   VUZA_Init, _InitFix    runs            closes it, runs    ERR_BOOT_OPEN
 *   VUZA_Close             ERR_FAILED      closes it          closes it (the
 *                                                             connection ends)
 *   VUZA_ReadPara,         ERR_NOT_OPEN    runs               ERR_BOOT_OPEN
 *   VUZA_WritePara,
 *   KVBOOT_Jump
 *   KVBOOT_Init            runs            closes it, runs    ERR_BOOT_OPEN
 *   KVBOOT_SetDev, _Vers,  ERR_NO_BOOT     ERR_NO_BOOT        runs
 *   _IDcheck, _Reset,
 *   _ReadFile
 *   KVBOOT_Erase,          ERR_NO_ID, then ERR_NO_IMAGE,      ERR_NO_ID, then
 *   _Program, _Read,       then ERR_NO_BOOT                   ERR_NO_IMAGE,
 *   _Verify, _ErPrVer                                         then runs
 *   KVBOOT_State,          ERR_NO_IMAGE without an image, else runs; the line
 *   _ProgLength,           is not used
 *   _AdrArea, _BufLenAdr
 *   KVBOOT_BlkBel          runs in every state; the line is not used
 *
 * So nothing meant for the device's application goes out on a boot
 * connection, whose boot loader would take it for commands of its own, and
 * no boot command goes out on an application port. A probe
 * is refused during a boot connection whatever port it names, a scan (port
 * 0) included: the one port of the library is taken. KVBOOT_Reset (or
 * VUZA_Close) ends the connection.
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
#define ERR_FAILED      (-1)   /* no port to close; a NULL argument; a purge that failed; a stop */
#define ERR_PORT        (-100) /* the port could not be opened, configured or switched; no port number */
#define ERR_PURGE       (-101) /* a purge failed during the synchronisation */
#define ERR_CHECKSUM    (-102) /* a record or a parameter block fails its checksum */
#define ERR_NO_ANSWER   (-105) /* no answer, a late or a wrong one */
#define ERR_PROCESSOR   (-106) /* processor code outside 1 to 6 */
#define ERR_NOT_OPEN    (-107) /* no device answered the probe; no application port open */
#define ERR_COMM        (-108) /* an answer too short or wrong; the device refused */
#define ERR_WRITE       (-109) /* a command could not be written; nothing came back */
#define ERR_FILE        (-110) /* the firmware file could not be read */
#define ERR_NO_BOOT     (-111) /* no boot connection */
#define ERR_NO_ID       (-112) /* the ID check has not been passed on this connection */
#define ERR_BOOT_OPEN   (-113) /* a boot connection is open */
#define ERR_NO_VERSION  (-114) /* the boot loader sent no version text */
#define ERR_ID          (-115) /* the device rejected the ID code */
#define ERR_PROGRAM     (-120) /* the device reported a program error */
#define ERR_READBACK    (-121) /* a programmed page could not be read back */
#define ERR_COMPARE     (-122) /* a programmed page differs from the image */
#define ERR_NO_IMAGE    (-123) /* no image loaded (for the processor in force) */
#define ERR_ERASE       (-124) /* the device reported an erase error */

/* Bits of the state word reported by KVBOOT_State; every other bit is 0. */
#define STATE_ID_OK          0x08
#define STATE_SYNC_FAILED    0x10
#define STATE_BOOT_OPEN      0x20
#define STATE_IMAGE_LOADED   0x40

/* Firmware file formats for KVBOOT_ReadFile (any value other than 0 is Intel HEX). */
#define QUILLON_FORMAT_SRECORD   0
#define QUILLON_FORMAT_INTEL_HEX 1

/* Size of the device application's parameter block. */
#define QUILLON_PARAMETER_BLOCK_SIZE 1024

/* Port numbers run from 1 to this; 0 asks a probe to scan them all. */
#define QUILLON_HIGHEST_PORT 256

/* Room that KVBOOT_Vers needs for the version text and its terminator. */
#define QUILLON_VERSION_TEXT_SIZE 9

/* ------------------------------------------------------------------------
 * Device application channel.
 * ------------------------------------------------------------------------ */

/*
 * VUZA_Init: finds the device's application and leaves its port open.
 *   foundPort   out; the port found, or 0 after any failure.
 *   portNumber  1 to QUILLON_HIGHEST_PORT probes that port; 0 scans them all.
 * Each port is probed at 38400, 115200 and 921600 baud in turn.
 * Refusals: a boot connection is open: ERR_BOOT_OPEN; foundPort NULL:
 * ERR_FAILED; portNumber out of range: ERR_NOT_OPEN.
 * Failure: no device answered: ERR_NOT_OPEN, no port open.
 */
QUILLON_API int VUZA_Init(int* foundPort, int portNumber);

/*
 * VUZA_InitFix: as VUZA_Init; with a port number and a baud rate above 0
 * only that rate is tried, and once the device answers at it the rate is
 * fixed for later boot connections (KVBOOT_Init with baud 0 uses it).
 *   baud  0: the three candidate rates; above 0: that rate alone (not used
 *         by a scan).
 * Refusals: as VUZA_Init; baud below 0: ERR_NOT_OPEN.
 * Failure: ERR_NOT_OPEN; the fixed rate stays as it was.
 */
QUILLON_API int VUZA_InitFix(int* foundPort, int portNumber, int baud);

/*
 * VUZA_Close: closes the port, whichever state it is in; a boot connection
 * on it ends. Nothing is sent. No port open: ERR_FAILED.
 */
QUILLON_API int VUZA_Close(void);

/*
 * VUZA_ReadPara: reads the device application's parameter block.
 *   block  out; QUILLON_PARAMETER_BLOCK_SIZE bytes, written only on success.
 * Refusals: no port open: ERR_NOT_OPEN; a boot connection is open:
 * ERR_BOOT_OPEN; block NULL: ERR_FAILED.
 * Failures: fewer bytes than a block within 500 ms: ERR_COMM; the block
 * fails its checksum: ERR_CHECKSUM.
 */
QUILLON_API int VUZA_ReadPara(unsigned char* block);

/*
 * VUZA_WritePara: sends a parameter block to the device's application.
 *   block  QUILLON_PARAMETER_BLOCK_SIZE bytes, read only; its last two bytes
 *          hold the 16-bit sum of the others, low byte first.
 * The block counts as written only when exactly one acknowledgement (0x06)
 * came after the whole block had gone out, and nothing else came within the
 * 2000 ms after it.
 * Refusals: no port open: ERR_NOT_OPEN; a boot connection is open:
 * ERR_BOOT_OPEN; block NULL: ERR_FAILED; the block fails its checksum:
 * ERR_CHECKSUM.
 * Failures, once the block was sent:
 *   ERR_WRITE      nothing came back;
 *   ERR_COMM       the device refused the block: a 0x15 came (before the
 *                  block, after it, or after an acknowledgement);
 *   ERR_NO_ANSWER  no refusal, but no lone acknowledgement either: bytes
 *                  came before the block had gone out, more than one byte
 *                  came, or a byte that is neither 0x06 nor 0x15.
 */
QUILLON_API int VUZA_WritePara(const unsigned char* block);

/*
 * KVBOOT_Jump: tells the device's application to start its boot loader. The
 * port stays open; close it with VUZA_Close before KVBOOT_Init.
 * Refusals: no port open: ERR_NOT_OPEN; a boot connection is open:
 * ERR_BOOT_OPEN.
 * Failures: the command could not be written: ERR_WRITE; no acknowledgement
 * within 100 ms: ERR_NO_ANSWER.
 */
QUILLON_API int KVBOOT_Jump(void);

/* ------------------------------------------------------------------------
 * Boot connection and processor definition.
 * ------------------------------------------------------------------------ */

/*
 * KVBOOT_Init: opens the boot connection: opens the port with the boot
 * settings, selects the processor definition and synchronises the line speed
 * with the boot loader. An application port still open is closed first.
 *   portNumber     1 to QUILLON_HIGHEST_PORT.
 *   baud           0 or less: automatic (115200, or the rate fixed before);
 *                  above 0: that rate, fixed for later calls once the
 *                  connection is made at it.
 *   processorCode  1 M16C/62A, 2 M32C/83_5, 3 M16C/62P, 4 M32C/83_3,
 *                  5 M16C/26, 6 M32C/87.
 * Refusals: a boot connection is open: ERR_BOOT_OPEN; portNumber out of
 * range: ERR_PORT; processorCode out of range: ERR_PROCESSOR.
 * Failures (the port is closed again, the fixed rate stays as it was):
 *   ERR_PORT       the port could not be opened at the rate, or switched;
 *   ERR_PURGE, ERR_FAILED  a purge failed during the synchronisation;
 *   ERR_NO_ANSWER  the boot loader did not synchronise (STATE_SYNC_FAILED);
 *   ERR_FAILED     a stop was asked for.
 * Success clears STATE_ID_OK: each connection needs its own ID check.
 */
QUILLON_API int KVBOOT_Init(int portNumber, int baud, int processorCode);

/*
 * KVBOOT_SetDev: selects another processor definition on the open boot
 * connection. A loaded image keeps the definition it was placed for: the
 * flash operations use it only while that definition is in force.
 *   processorCode  as for KVBOOT_Init.
 * Refusals: no boot connection: ERR_NO_BOOT; processorCode out of range:
 * ERR_PROCESSOR (the definition in force stays).
 */
QUILLON_API int KVBOOT_SetDev(int processorCode);

/*
 * KVBOOT_Vers: reads the boot loader's version text.
 *   text  out; at least QUILLON_VERSION_TEXT_SIZE bytes: up to 8 characters
 *         and a terminating NUL; written only on success.
 * Refusals: no boot connection: ERR_NO_BOOT; text NULL: ERR_FAILED.
 * Failures: no status answer: ERR_COMM; no version text: ERR_NO_VERSION.
 */
QUILLON_API int KVBOOT_Vers(char* text);

/*
 * KVBOOT_IDcheck: sends the ID code (the setting QUILLON_ID_CODE, or the
 * code the library was built with) and sets STATE_ID_OK when the device
 * accepts it; any other outcome clears it.
 * Refusal: no boot connection: ERR_NO_BOOT.
 * Failures: rejected (or the setting is malformed, nothing sent): ERR_ID;
 * no verdict from the device: ERR_COMM; a stop was asked for: ERR_FAILED.
 */
QUILLON_API int KVBOOT_IDcheck(void);

/*
 * KVBOOT_Reset: sends the reset command and closes the port; the boot
 * connection ends in every case.
 * Refusal: no boot connection: ERR_NO_BOOT.
 * Failure: the device was not ready or the command could not be sent:
 * ERR_COMM (the connection has ended all the same).
 */
QUILLON_API int KVBOOT_Reset(void);

/*
 * KVBOOT_State: reports the whole state word (the STATE_ bits).
 *   flags  out; written only on success.
 * Refusals: no image loaded: ERR_NO_IMAGE; flags NULL: ERR_FAILED.
 */
QUILLON_API int KVBOOT_State(short* flags);

/* ------------------------------------------------------------------------
 * Firmware image.
 * ------------------------------------------------------------------------ */

/*
 * KVBOOT_ReadFile: loads a firmware file into the image, placed for the
 * processor definition in force.
 *   path    NUL-terminated file name; NULL is a file that cannot be opened.
 *   format  QUILLON_FORMAT_SRECORD (0); any other value: Intel HEX.
 * Refusal: no boot connection: ERR_NO_BOOT (the image stays).
 * Failures (the image is emptied, STATE_IMAGE_LOADED cleared): the file
 * cannot be opened or read to its end, or holds data outside the flash:
 * ERR_FILE; a record is malformed or fails its checksum: ERR_CHECKSUM.
 */
QUILLON_API int KVBOOT_ReadFile(const char* path, int format);

/*
 * KVBOOT_ProgLength: the number of bytes the image holds.
 *   length  out; written only on success.
 * Refusals: no image loaded: ERR_NO_IMAGE; length NULL: ERR_FAILED.
 */
QUILLON_API int KVBOOT_ProgLength(int* length);

/*
 * KVBOOT_AdrArea: writes the image's address ranges as text, one range a
 * line, then its length.
 *   text  out; at least the size KVBOOT_BufLenAdr reports.
 * Refusals: no image loaded: ERR_NO_IMAGE; text NULL: ERR_FAILED.
 */
QUILLON_API int KVBOOT_AdrArea(char* text);

/*
 * KVBOOT_BufLenAdr: the room KVBOOT_AdrArea needs, terminator included.
 *   size  out; written only on success.
 * Refusals: no image loaded: ERR_NO_IMAGE; size NULL: ERR_FAILED.
 */
QUILLON_API int KVBOOT_BufLenAdr(int* size);

/*
 * KVBOOT_BlkBel: the mask of the flash blocks the image touches (bit i:
 * block i, block 0 at the top of the flash); 0 before any image.
 *   mask  out.
 * Refusal: mask NULL: ERR_FAILED.
 */
QUILLON_API int KVBOOT_BlkBel(short* mask);

/* ------------------------------------------------------------------------
 * Flash operations. Each needs, tested in this order, the ID check passed on
 * this connection (ERR_NO_ID), an image loaded for the processor definition
 * in force (ERR_NO_IMAGE) and the boot connection open (ERR_NO_BOOT). A stop
 * asked for ends each at its next page or block with ERR_FAILED.
 * ------------------------------------------------------------------------ */

/* KVBOOT_Erase: erases every block the image touches. Failure: ERR_ERASE. */
QUILLON_API int KVBOOT_Erase(void);

/*
 * KVBOOT_Program: programs every page of the image and reads each back. On a
 * connection opened with QUILLON_PACING=fast in the environment, a page that
 * holds only 0xFF is left out when KVBOOT_Erase on this connection erased its
 * block and nothing was programmed into it since; KVBOOT_Verify still reads it.
 * Failures: ERR_PROGRAM, ERR_READBACK, ERR_COMPARE; ERR_PORT or ERR_FAILED
 * when the port failed.
 */
QUILLON_API int KVBOOT_Program(void);

/*
 * KVBOOT_Read: reads back every page the image holds. Failures: a page could
 * not be read: ERR_COMM; the port failed: ERR_PORT.
 */
QUILLON_API int KVBOOT_Read(void);

/*
 * KVBOOT_Verify: compares the flash with the image, range by range. A page
 * read on this connection by KVBOOT_Read or by a verification (KVBOOT_Verify,
 * or the last step of KVBOOT_ErPrVer) after the last erase or program is
 * compared as it was then read, without reading it again: KVBOOT_Verify
 * straight after KVBOOT_Read or KVBOOT_ErPrVer compares the pages then read.
 * Failure: ERR_COMM (a page could not be read, or differs from the image).
 */
QUILLON_API int KVBOOT_Verify(void);

/* KVBOOT_ErPrVer: KVBOOT_Erase, KVBOOT_Program and KVBOOT_Verify in turn; the first failure's code. */
QUILLON_API int KVBOOT_ErPrVer(void);

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_H */
