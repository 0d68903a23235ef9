/* The public header is plain C: this file only has to compile. */
#include "Quillon.h"

typedef int (*ProgramStep)(void);
static const ProgramStep kSteps[] = {KVBOOT_Erase, KVBOOT_Program, KVBOOT_Verify};
int QuillonHeaderCheck(void) { return (int)(sizeof kSteps / sizeof kSteps[0]) + ERR_ERASE + STATE_IMAGE_LOADED; }

/* Buffers sized by the header's constants, as a C caller declares them. */
int QuillonHeaderBuffers(void) {
  char version[QUILLON_VERSION_TEXT_SIZE];
  unsigned char block[QUILLON_PARAMETER_BLOCK_SIZE];
  int found = 0;
  if (VUZA_Init(&found, QUILLON_HIGHEST_PORT) != 0) return found;
  if (VUZA_ReadPara(block) != 0 || KVBOOT_Vers(version) != 0) return -1;
  return block[0] + version[0];
}
