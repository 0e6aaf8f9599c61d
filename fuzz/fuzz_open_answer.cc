// An open answer (the handle, then the file's entry) and a number answer on
// arbitrary bodies.
#include "fuzz/fuzz_common.h"
#include "remote/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::Log quiet;
  const std::string_view text = fuzz_text(data, size);
  uint32_t handle = 0;
  hv::RemoteEntry entry;
  hv::Status status = hv::parse_open_answer(text, &handle, &entry, quiet);
  fuzz_check(status.ok() || status.is(hv::ErrorKind::kBadAnswer), "result");
  fuzz_check(!status.ok() || handle != 0, "usable handle");
  int32_t number = 0;
  (void)hv::parse_number(text, &number);
  return 0;
}
