/*
 * pass_driver: binds the library's exports by name at start, as the program
 * does, and drives one session against a device on a COM port, step by step,
 * stopping at the first unexpected status. For the real-time tests (natively
 * against libquillon.so, under Wine against Quillon.dll).
 *
 *   pass_driver probe    PORT                  find the application, read its
 *                                              parameter block, close
 *   pass_driver pass     PORT FIRMWARE CODE    the whole programming pass
 *   pass_driver flash    PORT FIRMWARE CODE    boot loader already running:
 *                                              init, erase, program, verify,
 *                                              reset, with a time per step
 *
 * Prints one line per step; exits 0 when every step returned what it should.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef void (*AnyFunction)(void);

#ifdef _WIN32
#include <windows.h>
typedef HMODULE Library;
static Library OpenLibrary(void) { return LoadLibraryA("Quillon.dll"); }
static AnyFunction Symbol(Library library, const char* name) { return (AnyFunction)GetProcAddress(library, name); }
static double NowMs(void) { return (double)GetTickCount64(); }
#else
#include <dlfcn.h>
typedef void* Library;
static Library OpenLibrary(void) {
  const char* path = getenv("QUILLON_LIBRARY");
  return dlopen(path != NULL ? path : "libquillon.so", RTLD_NOW | RTLD_LOCAL);
}
static AnyFunction Symbol(Library library, const char* name) {
  void* address = dlsym(library, name);
  AnyFunction function;
  memcpy(&function, &address, sizeof function);  /* the loader hands out code addresses as data pointers */
  return function;
}
static double NowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}
#endif

typedef int (*Fn0)(void);
typedef int (*FnInitFix)(int*, int, int);
typedef int (*FnBlock)(unsigned char*);
typedef int (*FnInit)(int, int, int);
typedef int (*FnText)(char*);
typedef int (*FnReadFile)(const char*, int);
typedef int (*FnLength)(int*);

static Library library;

static AnyFunction Bind(const char* name) {
  AnyFunction function = Symbol(library, name);
  if (function == NULL) {
    printf("export %s not found\n", name);
    exit(3);
  }
  return function;
}

static int failures = 0;
static double stepStart;

static void Begin(void) { stepStart = NowMs(); }

static int Check(const char* step, int result, int expected) {
  printf("%-22s -> %4d  (%8.1f ms)%s\n", step, result, NowMs() - stepStart, result == expected ? "" : "  UNEXPECTED");
  fflush(stdout);
  if (result != expected) failures++;
  return result == expected;
}

static int Probe(int port) {
  int found = -1;
  unsigned char block[1024];
  Begin();
  if (!Check("VUZA_InitFix", ((FnInitFix)Bind("VUZA_InitFix"))(&found, port, 0), 0)) return 1;
  if (found != port) {
    printf("found port %d, expected %d\n", found, port);
    return 1;
  }
  Begin();
  if (!Check("VUZA_ReadPara", ((FnBlock)Bind("VUZA_ReadPara"))(block), 0)) return 1;
  printf("parameter block starts \"%.22s\"\n", (const char*)block);
  Begin();
  Check("VUZA_Close", ((Fn0)Bind("VUZA_Close"))(), 0);
  return failures != 0;
}

static int Flash(int port, const char* firmware, int code, int fromApplication) {
  char version[16] = {0};
  int length = 0;
  double passStart = NowMs();
  if (fromApplication) {
    int found = -1;
    Begin();
    if (!Check("VUZA_InitFix", ((FnInitFix)Bind("VUZA_InitFix"))(&found, port, 0), 0)) return 1;
    Begin();
    if (!Check("KVBOOT_Jump", ((Fn0)Bind("KVBOOT_Jump"))(), 0)) return 1;
    Begin();
    Check("VUZA_Close", ((Fn0)Bind("VUZA_Close"))(), 0);
  }
  Begin();
  if (!Check("KVBOOT_Init", ((FnInit)Bind("KVBOOT_Init"))(port, 0, code), 0)) return 1;
  Begin();
  if (!Check("KVBOOT_Vers", ((FnText)Bind("KVBOOT_Vers"))(version), 0)) return 1;
  printf("boot loader version \"%s\"\n", version);
  Begin();
  if (!Check("KVBOOT_IDcheck", ((Fn0)Bind("KVBOOT_IDcheck"))(), 0)) return 1;
  Begin();
  if (!Check("KVBOOT_ReadFile", ((FnReadFile)Bind("KVBOOT_ReadFile"))(firmware, 0), 0)) return 1;
  Begin();
  Check("KVBOOT_ProgLength", ((FnLength)Bind("KVBOOT_ProgLength"))(&length), 0);
  printf("program length %d bytes\n", length);
  double flashStart = NowMs();
  Begin();
  if (!Check("KVBOOT_Erase", ((Fn0)Bind("KVBOOT_Erase"))(), 0)) return 1;
  Begin();
  if (!Check("KVBOOT_Program", ((Fn0)Bind("KVBOOT_Program"))(), 0)) return 1;
  Begin();
  if (!Check("KVBOOT_Verify", ((Fn0)Bind("KVBOOT_Verify"))(), 0)) return 1;
  printf("erase, program and verify took %.1f ms\n", NowMs() - flashStart);
  Begin();
  Check("KVBOOT_Reset", ((Fn0)Bind("KVBOOT_Reset"))(), 0);
  printf("whole session took %.1f ms\n", NowMs() - passStart);
  return failures != 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s probe PORT | pass PORT FIRMWARE CODE | flash PORT FIRMWARE CODE\n", argv[0]);
    return 2;
  }
  library = OpenLibrary();
  if (library == NULL) {
    printf("the library could not be loaded\n");
    return 3;
  }
  const int port = atoi(argv[2]);
  if (strcmp(argv[1], "probe") == 0) return Probe(port);
  if (argc < 5) return 2;
  if (strcmp(argv[1], "pass") == 0) return Flash(port, argv[3], atoi(argv[4]), 1);
  if (strcmp(argv[1], "flash") == 0) return Flash(port, argv[3], atoi(argv[4]), 0);
  return 2;
}
