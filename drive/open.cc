// Opening and creating: CreateFile decides from the creation disposition,
// the requested access and what the name cache knows which open command to
// send, registers the server's handle in the open-file table and leaves it
// in Context. Directories and attribute-only opens get the fictitious
// handle and cost no server open.
#include <string>

#include "cache/name_cache.h"
#include "cache/optimized_rw.h"
#include "drive/drive_ops.h"
#include "drive/drive_util.h"
#include "protocol/commands.h"
#include "startup/diag.h"
#include "startup/text_util.h"

namespace {

// One row of a flag-name table: the name printed and the bit it stands for.
struct NamedBit {
  const char* szName;
  DWORD dwBit;
};

// Prints the name of each row whose bits overlap the mask, one per line. Rows sharing a bit all
// print, so a mask with READ_CONTROL also lists the three STANDARD_RIGHTS rows, which have the
// same value. Bits that no row names are not printed.
void DumpBits(const NamedBit* a_pBits, size_t a_nCount, DWORD a_dwMask) {
  for (size_t i = 0; i < a_nCount; ++i) {
    if (a_dwMask & a_pBits[i].dwBit) DebugPrint("\t%s\n", a_pBits[i].szName);
  }
}

// Writes the four CreateFile arguments to the trace. Each mask is followed by the names of its set
// bits. It only prints and decides nothing.
void DumpArguments(DWORD a_dwAccess, DWORD a_dwShare, DWORD a_dwDisposition, DWORD a_dwFlags) {
  // The table is indexed directly by the disposition value, CREATE_NEW being 1 and
  // TRUNCATE_EXISTING 5, so slot 0 is never read. For example, OPEN_EXISTING (3) prints
  // "OPEN_EXISTING".
  static const char* const kDispositions[] = {nullptr, "CREATE_NEW", "CREATE_ALWAYS",
                                              "OPEN_EXISTING", "OPEN_ALWAYS",
                                              "TRUNCATE_EXISTING"};
  // Values outside 1 to 5 print nothing here instead of indexing past the table.
  if (a_dwDisposition >= CREATE_NEW && a_dwDisposition <= TRUNCATE_EXISTING) {
    DebugPrint("\t%s\n", kDispositions[a_dwDisposition]);
  }
  DebugPrint("\tShareMode = 0x%x\n", a_dwShare);
  static const NamedBit kShare[] = {{"FILE_SHARE_READ", FILE_SHARE_READ},
                                    {"FILE_SHARE_WRITE", FILE_SHARE_WRITE},
                                    {"FILE_SHARE_DELETE", FILE_SHARE_DELETE}};
  DumpBits(kShare, std::size(kShare), a_dwShare);

  DebugPrint("\tAccessMode = 0x%x\n", a_dwAccess);
  static const NamedBit kAccess[] = {
      {"GENERIC_READ", GENERIC_READ},
      {"GENERIC_WRITE", GENERIC_WRITE},
      {"GENERIC_EXECUTE", GENERIC_EXECUTE},
      {"DELETE", DELETE},
      {"FILE_READ_DATA", FILE_READ_DATA},
      {"FILE_READ_ATTRIBUTES", FILE_READ_ATTRIBUTES},
      {"FILE_READ_EA", FILE_READ_EA},
      {"READ_CONTROL", READ_CONTROL},
      {"FILE_WRITE_DATA", FILE_WRITE_DATA},
      {"FILE_WRITE_ATTRIBUTES", FILE_WRITE_ATTRIBUTES},
      {"FILE_WRITE_EA", FILE_WRITE_EA},
      {"FILE_APPEND_DATA", FILE_APPEND_DATA},
      {"WRITE_DAC", WRITE_DAC},
      {"WRITE_OWNER", WRITE_OWNER},
      {"SYNCHRONIZE", SYNCHRONIZE},
      {"FILE_EXECUTE", FILE_EXECUTE},
      {"STANDARD_RIGHTS_READ", STANDARD_RIGHTS_READ},
      {"STANDARD_RIGHTS_WRITE", STANDARD_RIGHTS_WRITE},
      {"STANDARD_RIGHTS_EXECUTE", STANDARD_RIGHTS_EXECUTE},
  };
  DumpBits(kAccess, std::size(kAccess), a_dwAccess);

  DebugPrint("\tFlagsAndAttributes = 0x%x\n", a_dwFlags);
  static const NamedBit kFlags[] = {
      {"FILE_ATTRIBUTE_DIRECTORY", FILE_ATTRIBUTE_DIRECTORY},
      {"FILE_ATTRIBUTE_ARCHIVE", FILE_ATTRIBUTE_ARCHIVE},
      {"FILE_ATTRIBUTE_HIDDEN", FILE_ATTRIBUTE_HIDDEN},
      {"FILE_ATTRIBUTE_NORMAL", FILE_ATTRIBUTE_NORMAL},
      {"FILE_ATTRIBUTE_READONLY", FILE_ATTRIBUTE_READONLY},
      {"FILE_ATTRIBUTE_SYSTEM", FILE_ATTRIBUTE_SYSTEM},
      {"FILE_ATTRIBUTE_ENCRYPTED", FILE_ATTRIBUTE_ENCRYPTED},
      {"FILE_ATTRIBUTE_NOT_CONTENT_INDEXED", FILE_ATTRIBUTE_NOT_CONTENT_INDEXED},
      {"FILE_ATTRIBUTE_OFFLINE", FILE_ATTRIBUTE_OFFLINE},
      {"FILE_ATTRIBUTE_TEMPORARY", FILE_ATTRIBUTE_TEMPORARY},
      {"FILE_ATTRIBUTE_COMPRESSED", FILE_ATTRIBUTE_COMPRESSED},
      {"FILE_FLAG_WRITE_THROUGH", FILE_FLAG_WRITE_THROUGH},
      {"FILE_FLAG_OVERLAPPED", FILE_FLAG_OVERLAPPED},
      {"FILE_FLAG_NO_BUFFERING", FILE_FLAG_NO_BUFFERING},
      {"FILE_FLAG_RANDOM_ACCESS", FILE_FLAG_RANDOM_ACCESS},
      {"FILE_FLAG_SEQUENTIAL_SCAN", FILE_FLAG_SEQUENTIAL_SCAN},
      {"FILE_FLAG_DELETE_ON_CLOSE", FILE_FLAG_DELETE_ON_CLOSE},
      {"FILE_FLAG_BACKUP_SEMANTICS", FILE_FLAG_BACKUP_SEMANTICS},
      {"FILE_FLAG_POSIX_SEMANTICS", FILE_FLAG_POSIX_SEMANTICS},
      {"FILE_FLAG_OPEN_REPARSE_POINT", FILE_FLAG_OPEN_REPARSE_POINT},
      {"FILE_FLAG_OPEN_NO_RECALL", FILE_FLAG_OPEN_NO_RECALL},
      {"SECURITY_IDENTIFICATION", SECURITY_IDENTIFICATION},
      {"SECURITY_IMPERSONATION", SECURITY_IMPERSONATION},
      {"SECURITY_DELEGATION", SECURITY_DELEGATION},
      {"SECURITY_CONTEXT_TRACKING", SECURITY_CONTEXT_TRACKING},
      {"SECURITY_EFFECTIVE_ONLY", SECURITY_EFFECTIVE_ONLY},
      {"SECURITY_SQOS_PRESENT", SECURITY_SQOS_PRESENT},
  };
  DumpBits(kFlags, std::size(kFlags), a_dwFlags);
}

// The server open a row of the decision table asks for.
enum class OpenKind { kRead, kWrite, kReadWrite };

// Sends the open, registers the handle and forgets the path's cache entries.
int SendOpen(OpenKind a_nKind, DWORD a_dwCreation, const std::string& a_szPath,
             DWORD a_dwFlagsAndAttributes, DokanFileInfo* a_pInfo) {
  uint32_t nHandle = 0;
  HTFItem item;
  int nCode = 0;
  // Every case below sets it, so the start value only keeps it defined for a value outside the
  // enum.
  uint32_t nMode = kAccessRead;
  switch (a_nKind) {
    case OpenKind::kRead:
      nCode = HttpVesmoOpenExistFile(a_szPath, a_dwFlagsAndAttributes, &nHandle, &item);
      nMode = kAccessRead;
      break;
    case OpenKind::kWrite:
      // Only the write open carries a creation disposition; for the read and read-write opens
      // a_dwCreation is ignored.
      nCode = HttpVesmoOpenFileForWrite(a_szPath, a_dwCreation, a_dwFlagsAndAttributes, &nHandle,
                                        &item);
      nMode = kAccessWrite;
      break;
    case OpenKind::kReadWrite:
      nCode = HttpVesmoOpenFileForReadWrite(a_szPath, a_dwFlagsAndAttributes, &nHandle, &item);
      nMode = kAccessReadWrite;
      break;
  }
  // On failure nothing is registered and Context keeps the value it had.
  if (nCode != 0) {
    DebugPrint("\terror code = %i\n\n", nCode);
    return nCode;
  }
  // The open-file table and the invalidation both receive this same key, the path as
  // StripTrailingSeparator leaves it.
  std::string szKey = a_szPath;
  StripTrailingSeparator(&szKey);
  (void)OptimizedRW_AddFileHandle(nHandle, nMode, item, szKey);
  DebugPrint("\tSoubor \"%s\" ziskal handle: %u\n\n", a_szPath.c_str(), nHandle);
  InvalidateDrivePath(szKey, false);
  // The handle goes into Context only after registration, so the reads, writes and closes that
  // later look it up in the table find it.
  SetHandle(a_pInfo, nHandle);
  return 0;
}

}  // namespace

int CreateFile(const char* FileName, DWORD DesiredAccess, DWORD ShareMode,
               DWORD CreationDisposition, DWORD FlagsAndAttributes, DokanFileInfo* pInfo) {
  std::string szPath;
  if (GetFilePath(&szPath, FileName) == 0) return -1;
  if (pInfo->IsDirectory == 0) {
    DebugPrint("Optimized CreateFile - file: \"%s\" (ProcessId: %u)\n", szPath.c_str(),
               pInfo->ProcessId);
  } else {
    DebugPrint("Optimized CreateFile - dir: \"%s\"\n", szPath.c_str());
  }
  DumpArguments(DesiredAccess, ShareMode, CreationDisposition, FlagsAndAttributes);

  // The root is never looked up or opened on the server. Whatever the disposition and access, it
  // gets the fictitious handle and is marked a directory.
  if (IsRootPath(szPath)) {
    DebugPrint(
        "\tSnaha otevrit korenovy adresar \"%s\" pomoci CreateFile (nastavuji fiktivni handle)\n",
        szPath.c_str());
    if (pInfo->IsDirectory == 0) {
      DebugPrint("\tNesouhlasi nastaveni DokanFileInfo->IsDirectory (%i) - menim ho na spravne!\n",
                 0);
      pInfo->IsDirectory = 1;
    }
    SetHandle(pInfo, RESERVED_FILE_HANDLE);
    DebugPrint("\n");
    return 0;
  }

  // A failed lookup is not final here: its code chooses the row below. -ERROR_FILE_NOT_FOUND means
  // missing and any other nonzero code means unknown.
  HTFItem item;
  int nLookup = OptimizedRW_GetFileInfoByName(szPath, &item);
  // An existing directory is handled like the root, before the disposition is consulted at all.
  if (nLookup == 0 && item.bIsDir) {
    DebugPrint(
        "\tSnaha otevrit existujici adresar \"%s\" pomoci CreateFile (nastavuji fiktivni "
        "handle)\n",
        szPath.c_str());
    if (pInfo->IsDirectory == 0) {
      DebugPrint(
          "\tNesouhlasi nastaveni DokanFileInfo->IsDirectory (%i) s strHTFItem.bIsDir (%i) - "
          "menim ho v DokanFileInfo->IsDirectory na spravne!\n",
          0, item.bIsDir);
      pInfo->IsDirectory = 1;
    }
    SetHandle(pInfo, RESERVED_FILE_HANDLE);
    DebugPrint("\n");
    return 0;
  }

  // Only the FILE_READ_DATA and FILE_WRITE_DATA bits decide the row. With both or neither set,
  // bReadOnly and bWriteOnly are both false.
  const bool bRead = (DesiredAccess & FILE_READ_DATA) != 0;
  const bool bWrite = (DesiredAccess & FILE_WRITE_DATA) != 0;
  const bool bReadOnly = bRead && !bWrite;
  const bool bWriteOnly = bWrite && !bRead;
  // Attribute access means either attribute bit is set, e.g. a query with FILE_READ_ATTRIBUTES
  // alone.
  const bool bAttributes = (DesiredAccess & (FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES)) != 0;
  const bool bExists = nLookup == 0;
  // bExists and bMissing are never both true; a lookup failing with any other code leaves both
  // false.
  const bool bMissing = nLookup == -ERROR_FILE_NOT_FOUND;
  // Every server open of this function goes through this lambda, so all share the path and flags
  // and leave the handle in this pInfo.
  auto open = [&](OpenKind a_nKind, DWORD a_dwCreation = 0) {
    return SendOpen(a_nKind, a_dwCreation, szPath, FlagsAndAttributes, pInfo);
  };

  switch (CreationDisposition) {
    case OPEN_EXISTING:
      // A missing or unknown file returns the lookup's own code, e.g. -ERROR_FILE_NOT_FOUND.
      if (!bExists) {
        DebugPrint("\tSoubor \"%s\" neexistuje, error code = %i\n\n", szPath.c_str(), nLookup);
        return nLookup;
      }
      if (bReadOnly) {
        DebugPrint("\tVolam fci HttpVesmoOpenExistFile() - OPEN_EXISTING, FILE_READ_DATA\n");
        return open(OpenKind::kRead);
      }
      // An open for attributes only gets no server handle; GetFileInformation later answers it by
      // name.
      if (!bRead && !bWrite && bAttributes) {
        DebugPrint("\tPozadavek na r/w atributu souboru \"%s\" (nastavuji mu fiktivni handle)\n\n",
                   szPath.c_str());
        SetHandle(pInfo, RESERVED_FILE_HANDLE);
        return 0;
      }
      // Every other access reaches here, write-only and read plus write included, and takes the
      // read-write open.
      DebugPrint(
          "\tVolam fci HttpVesmoOpenFileForReadWrite() - OPEN_EXISTING, FILE_READ_DATA | "
          "FILE_WRITE_DATA\n");
      return open(OpenKind::kReadWrite);

    case OPEN_ALWAYS:
      // Read-only: an existing file gets the read open, a missing one the read-write open, and an
      // unknown one is refused with the lookup's code.
      if (bReadOnly) {
        if (bExists) {
          DebugPrint("\tVolam fci HttpVesmoOpenExistFile() - OPEN_ALWAYS, FILE_READ_DATA\n");
          return open(OpenKind::kRead);
        }
        if (bMissing) {
          DebugPrint(
              "\tVolam fci HttpVesmoOpenFileForReadWrite() - OPEN_ALWAYS, FILE_READ_DATA | "
              "FILE_WRITE_DATA\n");
          return open(OpenKind::kReadWrite);
        }
        DebugPrint("\tSoubor \"%s\" existuje, ale nastala nejaka chyba, error code = %i\n\n",
                   szPath.c_str(), nLookup);
        return nLookup;
      }
      if (bWriteOnly) {
        // Only a missing file gets the write open, which would create an
        // existing one anew and lose its content.
        if (bMissing) {
          DebugPrint("\tVolam fci HttpVesmoOpenFileForWrite() - CREATE_ALWAYS, FILE_WRITE_DATA\n");
          return open(OpenKind::kWrite, CREATE_ALWAYS);
        }
        // Unknown lookup results are refused; an existing file falls out of this block to the
        // read-write open below.
        if (!bExists) {
          DebugPrint("\tSoubor \"%s\" existuje, ale nastala nejaka chyba, error code = %i\n\n",
                     szPath.c_str(), nLookup);
          return nLookup;
        }
      }
      // Reached by read plus write, by neither data bit, and by a write-only open of an existing
      // file.
      DebugPrint(
          "\tVolam fci HttpVesmoOpenFileForReadWrite() - OPEN_ALWAYS nebo CREATE_ALWAYS, "
          "FILE_READ_DATA | FILE_WRITE_DATA\n");
      return open(OpenKind::kReadWrite);

    case CREATE_ALWAYS:
      // Write-only needs no lookup result: the write open with CREATE_ALWAYS is sent even when the
      // lookup failed with an unknown code.
      if (bWriteOnly) {
        DebugPrint("\tVolam fci HttpVesmoOpenFileForWrite() - CREATE_ALWAYS, FILE_WRITE_DATA\n");
        return open(OpenKind::kWrite, CREATE_ALWAYS);
      }
      if (!bExists && !bMissing) {
        // Without knowing whether the file exists, the read-write open could
        // keep old content that the caller wants replaced.
        DebugPrint("\tSoubor \"%s\" existuje, ale nastala nejaka chyba, error code = %i\n\n",
                   szPath.c_str(), nLookup);
        return nLookup;
      }
      // Only a file known to exist is deleted; a missing one goes straight to the open.
      if (bExists) {
        DebugPrint("\tVolam fci HttpVesmoDelete()!\n");
        int nCode = HttpVesmoDelete(szPath);
        if (nCode != 0) {
          // Opening the old content instead would leave old bytes behind
          // the new ones.
          DebugPrint("\tNezdarilo se smazani souboru \"%s\", error code = %i\n\n", szPath.c_str(),
                     nCode);
          return nCode;
        }
      }
      DebugPrint(
          "\tVolam fci HttpVesmoOpenFileForReadWrite() - CREATE_ALWAYS, FILE_READ_DATA | "
          "FILE_WRITE_DATA\n");
      return open(OpenKind::kReadWrite);

    case CREATE_NEW:
      // Write-only leaves the existence check to the server through the CREATE_NEW disposition, so
      // the lookup result is not consulted.
      if (bWriteOnly) {
        DebugPrint(
            "\tVolam fci HttpVesmoOpenFileForWrite() - CREATE_NEW, FILE_WRITE_DATA (ale zde se "
            "Access Mode neresi)\n");
        return open(OpenKind::kWrite, CREATE_NEW);
      }
      // For any other access, an existing file is refused here before any server call.
      if (bExists) return -ERROR_FILE_EXISTS;
      DebugPrint(
          "\tVolam fci HttpVesmoOpenFileForReadWrite() - CREATE_NEW, FILE_READ_DATA | "
          "FILE_WRITE_DATA\n");
      return open(OpenKind::kReadWrite);

    // TRUNCATE_EXISTING lands here too, as does any value outside the four handled ones.
    default:
      DebugPrint("\terror - neznamy mod Creation Disposition (%u) nebo Access Mode (%u)\n\n",
                 CreationDisposition, DesiredAccess);
      return -1;
  }
}

// Answers from the name cache only. No server open is made, and on success Context gets the
// fictitious handle.
int OpenDirectory(const char* FileName, DokanFileInfo* pInfo) {
  std::string szPath;
  if (GetFilePath(&szPath, FileName) == 0) return -1;
  DebugPrint("Optimized OpenDirectory: %s\n", szPath.c_str());
  if (IsRootPath(szPath)) {
    DebugPrint("\tPozadovano otevreni \"\\\" - ten existuje, takze nic nedelam\n");
    SetHandle(pInfo, RESERVED_FILE_HANDLE);
    DebugPrint("\n");
    return 0;
  }
  HTFItem item;
  int nCode = OptimizedRW_GetFileInfoByName(szPath, &item);
  if (nCode != 0) {
    DebugPrint("\terror code = %i\n\n", nCode);
    return nCode;
  }
  // A name that exists as a file is refused with -ERROR_DIRECTORY rather than opened.
  if (!item.bIsDir) {
    DebugPrint("\t%s sice nalezen, ale je to soubor, ne adresar, vracim chybu %i\n\n",
               szPath.c_str(), -ERROR_DIRECTORY);
    return -ERROR_DIRECTORY;
  }
  SetHandle(pInfo, RESERVED_FILE_HANDLE);
  DebugPrint("\n");
  return 0;
}

// Creates the directory on the server, then drops the path's cache entries so a later lookup does
// not answer from what was known before.
int CreateDirectory(const char* FileName, DokanFileInfo* pInfo) {
  (void)pInfo;
  std::string szPath;
  if (GetFilePath(&szPath, FileName) == 0) return -1;
  DebugPrint("CreateDirectory : %s\n", szPath.c_str());
  DebugPrint("\tVolam fci HttpVesmoMakeDir()!\n");
  int nCode = HttpVesmoMakeDir(szPath);
  if (nCode != 0) {
    DebugPrint("\terror code = %d\n\n", nCode);
    return nCode;
  }
  // This runs only after success; on failure the cache is left as it was.
  InvalidateDrivePath(szPath, false);
  return 0;
}
