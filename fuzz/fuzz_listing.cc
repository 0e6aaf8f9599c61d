// parse_listing, parse_entry and parse_info_answer on arbitrary bodies, then
// the uses of a parsed entry: the log table and the query path of its name.
#include "base/text.h"
#include "fuzz/fuzz_common.h"
#include "remote/parsers.h"
#include "remote/protocol.h"

namespace {

// Every entry, whether from a listing, an info answer or its children, passes through these same
// bounds.
void check_entry(const hv::RemoteEntry& entry) {
  fuzz_check(hv::utf16_length(entry.attributes) == 4, "four attribute letters");
  fuzz_check(hv::utf16_length(entry.created_text) <= hv::kMaxTimeChars, "time bound");
  fuzz_check(hv::utf16_length(entry.modified_text) <= hv::kMaxTimeChars, "time bound");
  fuzz_check(hv::utf16_length(entry.name) <= hv::kMaxTextChars, "name bound");
  // Parsed times never carry a fraction of a second.
  fuzz_check(entry.created.tv_nsec == 0 && entry.modified.tv_nsec == 0, "whole seconds");
  std::string value;
  // Only a name that path_query_value accepts is checked: its query path must fit the text bound
  // and start with '/'; a rejected name needs nothing more.
  if (hv::path_query_value("/" + entry.name, &value).ok()) {
    fuzz_check(value.size() <= hv::kMaxTextChars && value[0] == '/', "query path");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hv::Log quiet;
  const std::string_view text = fuzz_text(data, size);

  hv::Listing entries;
  int32_t number = 0;
  hv::Status listed = hv::parse_listing(text, &entries, &number, quiet);
  fuzz_check(listed.ok() || listed.is(hv::ErrorKind::kBadAnswer), "list result");
  // A failed listing must leave entries empty, so no caller sees a half-filled list.
  fuzz_check(listed.ok() || entries.empty(), "no entries after a failure");
  for (const hv::RemoteEntry& entry : entries) check_entry(entry);
  (void)hv::listing_table(entries, number);

  hv::RemoteEntry entry;
  hv::Listing children;
  bool has_children = false;
  // The same bytes are read again as an info answer, whatever the listing parse gave.
  hv::Status info = hv::parse_info_answer(text, &entry, &children, &has_children, quiet);
  fuzz_check(info.ok() || info.is(hv::ErrorKind::kBadAnswer), "info result");
  if (info.ok()) {
    check_entry(entry);
    // Children may appear only on a folder, so a file's answer with has_children set aborts the
    // run.
    fuzz_check(entry.is_dir || !has_children, "only folders have children");
    for (const hv::RemoteEntry& child : children) check_entry(child);
  }
  return 0;
}
