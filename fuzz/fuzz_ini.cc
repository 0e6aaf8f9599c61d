// apply_ini_text on a fresh settings record with arbitrary ini text.
#include "base/settings.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::Settings settings;
  hv::apply_ini_text(fuzz_text(data, size), &settings);
  fuzz_check(settings.drive_letter >= 'a' && settings.drive_letter <= 'z', "drive letter");
  fuzz_check(!settings.temp_folder.empty(), "temporary folder");
  return 0;
}
