/* The public header is plain C: this file only has to compile. */
#include "Quillon.h"

typedef int (*ProgramStep)(void);
static const ProgramStep kSteps[] = {KVBOOT_Erase, KVBOOT_Program, KVBOOT_Verify};
int QuillonHeaderCheck(void) { return (int)(sizeof kSteps / sizeof kSteps[0]) + ERR_ERASE + STATE_IMAGE_LOADED; }
