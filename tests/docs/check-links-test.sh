#!/usr/bin/env bash
# The link check fails on a fixture of links, naming exactly the broken ones:
# a missing file, an anchor no heading makes, a repeated heading's anchor
# beyond its count, a reference definition to a missing file; and it passes
# every link that holds or stands in code.
#   tests/docs/check-links-test.sh   (beside check-links.sh and fixtures/links)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
output=$(bash "$here/check-links.sh" "$here/fixtures/links")
status=$?
expected="README.md:8: docs/missing.md: no such file (./docs/missing.md)
README.md:9: docs/page.md#no-such-heading: no heading of ./docs/page.md makes #no-such-heading
README.md:10: docs/page.md#twice-2: no heading of ./docs/page.md makes #twice-2
README.md:20: docs/gone.md: no such file (./docs/gone.md)
docs/page.md:3: ../nothing-here.md: no such file (docs/../nothing-here.md)
docs/page.md:11: #the-c-api-2nd-part-1: no heading of docs/page.md makes #the-c-api-2nd-part-1
check-links: 6 of 14 links broken in 2 files"
fail=0
[ "$status" = 1 ] || { echo "check-links.sh exited $status, not 1"; fail=1; }
if [ "$output" != "$expected" ]; then
  echo "check-links.sh said:"; echo "$output"
  echo "where it should say:"; echo "$expected"
  fail=1
fi
[ "$fail" = 0 ] && echo "check-links.sh names exactly the 6 broken links of the fixture"
exit "$fail"
