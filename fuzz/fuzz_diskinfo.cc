// parse_disk_info on arbitrary bodies.
#include "base/text.h"
#include "fuzz/fuzz_common.h"
#include "remote/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::Log quiet;
  hv::DiskSpace space;
  hv::Status status = hv::parse_disk_info(fuzz_text(data, size), &space, quiet);
  // A body may fail to parse, but only as a bad answer; any other error kind aborts the run.
  fuzz_check(status.ok() || status.is(hv::ErrorKind::kBadAnswer), "result");
  // Checked even after a failure, whatever the parser left behind.
  fuzz_check(hv::utf16_length(space.volume_name) <= hv::kMaxTextChars, "volume name bound");
  return 0;
}
