/*
 * Takes the options the bridge applies itself out of a list of mount option strings and into a
 * ReplyOptions, leaving the rest for libfuse. take_reply_options walks the list once, take_one
 * splits each option at its first '=' and matches the name, and whole_number parses values with
 * std::from_chars. The first bad value stops the walk and leaves the list unchanged, but fields
 * set by earlier options stay set.
 */
#include "fuse/reply_options.h"

#include <charconv>
#include <string_view>
#include <type_traits>

namespace hv {

namespace {

// The whole of text as a number; false for anything else.
template <typename Number>
bool whole_number(std::string_view text, Number* value, int base = 10) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  std::from_chars_result result;
  if constexpr (std::is_floating_point_v<Number>) {
    result = std::from_chars(text.data(), end, *value);
  } else {
    result = std::from_chars(text.data(), end, *value, base);
  }
  // The whole text must be used: "10s" fails because parsing stops at 's'.
  return result.ec == std::errc() && result.ptr == end;
}

bool seconds(std::string_view text, double* value) {
  // Negative values are refused; from_chars reads the general format by default, so "1e3" gives
  // 1000.
  return whole_number(text, value) && *value >= 0;
}

// Reads one option; false when it is not one of ours; *valid false when it
// is, with a bad value.
bool take_one(const std::string& option, ReplyOptions* reply, bool* valid) {
  // Only the first '=' splits, so "umask=022" gives the name "umask" and the value "022".
  const size_t equals = option.find('=');
  const std::string_view name = std::string_view(option).substr(0, equals);
  const std::string_view value = equals == std::string::npos
                                     ? std::string_view()
                                     : std::string_view(option).substr(equals + 1);
  const bool has_value = equals != std::string::npos;
  *valid = true;
  if (!has_value) {
    if (name == "kernel_cache") {
      reply->kernel_cache = true;
      return true;
    }
    // auto_cache and noauto_cache are taken from the list but set nothing. A value-less name that
    // is not listed here, or "kernel_cache=1" with a value, is not ours and stays for libfuse.
    return name == "auto_cache" || name == "noauto_cache";
  }
  if (name == "entry_timeout") {
    *valid = seconds(value, &reply->entry_timeout);
  } else if (name == "attr_timeout") {
    *valid = seconds(value, &reply->attr_timeout);
  } else if (name == "negative_timeout") {
    *valid = seconds(value, &reply->negative_timeout);
  } else if (name == "ac_attr_timeout") {
    // ac_attr_timeout is checked and taken from the list, but its value is not kept.
    double ignored = 0;
    *valid = seconds(value, &ignored);
  } else if (name == "umask") {
    unsigned mask = 0;
    *valid = whole_number(value, &mask, 8) && mask <= 07777;
    reply->umask = static_cast<mode_t>(mask);
    reply->set_mode = true;
  } else if (name == "uid") {
    *valid = whole_number(value, &reply->uid);
    reply->set_uid = true;
  } else if (name == "gid") {
    *valid = whole_number(value, &reply->gid);
    reply->set_gid = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool take_reply_options(std::vector<std::string>* options, ReplyOptions* reply, std::string* bad) {
  std::vector<std::string> rest;
  for (const std::string& option : *options) {
    bool valid = true;
    // An option that is not ours goes to rest in its place in the order, and the swap at the end
    // leaves only those options in the list.
    if (!take_one(option, reply, &valid)) {
      rest.push_back(option);
    } else if (!valid) {
      *bad = option;
      return false;
    }
  }
  options->swap(rest);
  return true;
}

}  // namespace hv
