// The drive letters the login dialog offers: "c" to "z", without the letters
// whose mount folder ($HOSTVOLUME_MOUNT_ROOT/<letter>, the root defaulting
// to $HOME/Vesmo) is a mount point now.
//
// FreeDriveLetters belongs to the platform layer; until the platform's
// definition is linked in, this library carries a weak one of its own, which
// the platform's (strong) definition replaces without any other change.
// Any thread may call these functions; they keep no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The free letters, in alphabetical order.
std::vector<char> FreeDriveLetters();

// The mount root: $HOSTVOLUME_MOUNT_ROOT when set and not empty, else
// $HOME/Vesmo (empty when neither is known).
std::string DriveMountRoot();

// The free letters for the text of /proc/self/mountinfo and a mount root
// (no trailing '/'): a letter is taken when some line's mount point (the
// fifth field, with its octal escapes decoded) is a_szRoot + "/" + letter.
std::vector<char> FreeDriveLettersFromMountInfo(std::string_view a_szMountInfo,
                                                const std::string& a_szRoot);
