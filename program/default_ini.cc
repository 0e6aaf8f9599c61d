/*
 * Builds the text of a fresh hostvolume.ini by appending, in file order, a translated comment
 * block and then the lines for its key. Each key appears twice: once commented out as an example
 * and once active with its default. Key lines go in untranslated, so the file holds the same keys
 * and values in every language; only the "#" comments change.
 */
#include "program/default_ini.h"

#include "base/language.h"
#include "base/text.h"

namespace hv {

namespace {

// The example host named in the comments.
constexpr const char* kExampleHost = "vesmo.example.org";

}  // namespace

std::string default_ini_file_text() {
  std::string t;
  t += tr("# hostvolume.ini - the settings of hostvolume, written by the program with its "
          "defaults.\n"
          "# The file is UTF-8 text.\n\n");
  t += tr("# The address of the Vesmo server that hostvolume connects to:\n"
          "# [http://|https://]SERVER[:PORT][/FOLDER]; without a scheme VESMO_IS_HTTPS holds. "
          "Example:\n");
  // The active VESMO_URL is empty, so a fresh file names no server.
  t += "# VESMO_URL=\nVESMO_URL=\n\n";
  t += format(tr("# Use https (1) or http (0) for an address without a scheme: 1 puts https:// "
                 "before it,\n"
                 "# e.g. https://%s, 0 puts http://, e.g. http://%s.\n"
                 "# Recommended is 1 (https, encrypted):\n"),
              kExampleHost, kExampleHost);
  t += "# VESMO_IS_HTTPS=1\nVESMO_IS_HTTPS=1\n\n";
  t += tr("# The drive letter: without a mount point on the command line, hostvolume mounts at\n"
          "# ~/Vesmo/LETTER (or $HOSTVOLUME_MOUNT_ROOT/LETTER). Example:\n");
  t += "# DRIVE_LETTER=u\nDRIVE_LETTER=u\n\n";
  t += tr("# The number of threads that serve the mount; 0 chooses automatically. Recommended:\n");
  t += "# THREAD_COUNT=0\nTHREAD_COUNT=0\n\n";
  t += tr("# Block sizes of the buffered reads and writes in bytes, e.g. 1048576 (1 MB) for "
          "reading and\n"
          "# 131072 (128 KB) for writing (downloads are usually faster than uploads); multiples "
          "of\n"
          "# 32 KB are best. 0 chooses the size automatically, within the times below. The "
          "defaults\n"
          "# for reading and writing are:\n");
  // Both block sizes default to 0, the automatic choice that the duration keys below steer.
  t += "# BLOCKSIZE_FOR_OPTIMIZ_RD=0\n# BLOCKSIZE_FOR_OPTIMIZ_WR=0\n";
  t += "BLOCKSIZE_FOR_OPTIMIZ_RD=0\nBLOCKSIZE_FOR_OPTIMIZ_WR=0\n\n";
  t += tr("# The wanted duration of one block transfer in seconds, used while a block size is\n"
          "# automatic (0 above): the size changes so that one read or write takes between the\n"
          "# minimum and the maximum. About 2 to 10 seconds are sensible. The defaults are:\n");
  // The defaults are 2 to 4 seconds, for reading and for writing alike.
  t += "# MIN_TIME_FOR_BLOCK_OPTIMIZ_RD=2\n# MAX_TIME_FOR_BLOCK_OPTIMIZ_RD=4\n";
  t += "# MIN_TIME_FOR_BLOCK_OPTIMIZ_WR=2\n# MAX_TIME_FOR_BLOCK_OPTIMIZ_WR=4\n";
  t += "MIN_TIME_FOR_BLOCK_OPTIMIZ_RD=2\nMAX_TIME_FOR_BLOCK_OPTIMIZ_RD=4\n";
  t += "MIN_TIME_FOR_BLOCK_OPTIMIZ_WR=2\nMAX_TIME_FOR_BLOCK_OPTIMIZ_WR=4\n\n";
  t += tr("# The folder for the buffers of open files; it must exist and be writable. The word "
          "TEMP\n"
          "# means the user's temporary folder ($TEMP, $TMPDIR or /tmp) and is recommended. "
          "Examples:\n");
  // TEMP is a word the comment explains, not a path, and it is the active default.
  t += "# TEMP_FILE_PATH=/var/tmp\n# TEMP_FILE_PATH=TEMP\nTEMP_FILE_PATH=TEMP\n\n";
  t += tr("# How long information about files and folder listings stays cached [sec].\n"
          "# Suitable:\n");
  t += "# FILE_NAME_LIVE_TIME=10\nFILE_NAME_LIVE_TIME=10\n\n";
  t += tr("# Diagnostics (1 or 0): with 1 the program notes what it does in the log files\n"
          "# hostvolume.log and httpvesmo.log beside this file; the terminal shows them only "
          "with -d.\n"
          "# For everyday work 0 will do.\n");
  // Both DEBUG_MODE=1 and MAKE_LOG_FILE=1 are active in a fresh file.
  t += "# DEBUG_MODE=1\nDEBUG_MODE=1\n\n";
  t += tr("# The log file (1 or 0), taken as 1 whenever DEBUG_MODE=1. With 1 a log file is at "
          "hand\n"
          "# after a failure, from which a developer can tell its cause.\n");
  t += "# MAKE_LOG_FILE=1\nMAKE_LOG_FILE=1\n\n";
  t += tr("# Go to the background once mounted (1) or stay in the foreground (0); -f stays in "
          "the\n"
          "# foreground whatever this says. 1 suits everyday use.\n");
  // The active default is 1, going to the background once mounted; -f still wins.
  t += "# HIDE_CONSOLE_WIN=1\nHIDE_CONSOLE_WIN=1\n\n";
  // The text ends in a blank line after the last key.
  return t;
}

}  // namespace hv
