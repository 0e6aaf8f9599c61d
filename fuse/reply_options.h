// ReplyOptions: the generic FUSE mount options that shape what the bridge
// tells the kernel: how long it keeps names and attributes, whether opens
// keep its pages, and the owner and permissions shown. libfuse's session
// knows none of them (its path library used to serve them), so the bridge
// takes them out of the mount options before it passes the rest on.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hv {

struct ReplyOptions {
  double entry_timeout = 1.0;     // seconds the kernel keeps a name
  double attr_timeout = 1.0;      // seconds the kernel keeps attributes
  double negative_timeout = 0.0;  // seconds it keeps "no such name"; 0: not at all
  bool kernel_cache = false;      // every open keeps the kernel's pages of the file
  bool set_mode = false;          // umask= given: permissions are 0777 & ~umask
  mode_t umask = 0;
  bool set_uid = false;  // uid= given: every object shows this owner
  uid_t uid = 0;
  bool set_gid = false;  // gid= given: every object shows this group
  gid_t gid = 0;
};

// Takes the options above out of options, and with them auto_cache,
// noauto_cache and ac_attr_timeout=, which change nothing here (an open
// keeps the kernel's pages only when it found the file unchanged). False,
// with the option in *bad, when a value is not a number of its kind
// (umask octal, uid and gid decimal, time-outs seconds from 0 up).
[[nodiscard]] bool take_reply_options(std::vector<std::string>* options, ReplyOptions* reply,
                                      std::string* bad);

}  // namespace hv
