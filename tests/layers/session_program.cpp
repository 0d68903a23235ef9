// A program built against the session library alone: its public headers
// are all it includes, its objects and what it links all it needs. It runs
// a session as far as no device is needed: an image read from text, the
// flash layout, and the refusals without a connection, each with its code.
// Exits 0 when every answer is the one expected.
#include <cstdio>
#include <string>

#include "Quillon.h"
#include "firmware_image.h"
#include "quillon_session.h"
#include "record_line.h"
#include "status_text.h"

namespace {

int failures = 0;

void Expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "session_program: %s\n", what);
  ++failures;
}

void ExpectCode(int got, int expected, const char* what) {
  if (got == expected) return;
  std::fprintf(stderr, "session_program: %s: %s, not %s\n", what, quillon::StatusName(got),
               quillon::StatusName(expected));
  ++failures;
}

}  // namespace

int main() {
  quillon::TextSource text("S00700007465737438\nS2080F0000112233443E\nS804000000FB\n");
  const quillon::ImageRead read = quillon::ReadSRecordFile(text, *quillon::FindProcessor(3));
  ExpectCode(read.report.status, 0, "the image's records");

  quillon::Session session;
  ExpectCode(session.LoadImage(*read.image), ERR_NO_BOOT, "a load without a boot connection");
  std::uint8_t page[256];
  ExpectCode(session.ReadFlashPage(0x0F00, page), ERR_NO_BOOT, "a page read without a boot connection");
  ExpectCode(session.EraseBlockHolding(0x0F0000), ERR_NO_BOOT, "an erase without a boot connection");
  ExpectCode(session.Erase(), ERR_NO_ID, "an erase without an ID check");
  ExpectCode(session.OpenBootConnection(0, 0, 3), ERR_PORT, "port 0");
  short mask = -1;
  ExpectCode(session.BlockMask(&mask), 0, "the block mask");
  Expect(mask == 0, "a new session holds no blocks");
  Expect(!session.Image().loaded, "a new session holds no image");

  const quillon::FlashLayout layout = quillon::LayoutOf(3);
  Expect(layout.BlockHolding(0x0F0000) == 5u, "0x0F0000 lies in block 5 of the M16C/62P");
  return failures == 0 ? 0 : 1;
}
