/*
 * Ends the server side of open files. Under the record's lock, CommitLocked sends a writable
 * record's pending data through OptimizedRW_WriteBack. Then the remote handle is closed, the
 * path's cached entries are invalidated and the record is deleted. OptimizedRW_Cleanup stops
 * before closing when that send fails. OptimizedRW_FreeFileHandles closes anyway, after saving the
 * record's image to the recovery folder.
 */
#include "cache/cleanup.h"

#include <cstdio>
#include <memory>

#include "cache/name_cache.h"
#include "cache/transfer.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "protocol/commands.h"
#include "startup/diag.h"
#include "startup/settings.h"
#include "startup/text_util.h"

namespace {

// Gives the operation 180000 ms (180 s) before the driver's timeout, which leaves room for the
// write-back below; a result of 0 is only logged.
void ExtendTimeout(DokanFileInfo* a_pInfo) {
  if (DokanResetTimeout(180000, a_pInfo) == 0) {
    DebugPrint("\twarning, nepodarilo se nastavit timeout i/o operace na 180s\n\n");
  }
}

// Writes back the window and the truncation of a record whose lock the
// caller holds. Returns 0 or the failing code.
int CommitLocked(OptimizedFile* a_pFile, DokanFileInfo* a_pInfo) {
  if (!(a_pFile->nAccessMode & kAccessWrite)) return 0;
  // Nothing is to be sent: there is no pending written range and no pending truncation.
  if (a_pFile->nCurrFileSizeWr == 0 && !a_pFile->bSetEndOfFile) return 0;
  if (a_pFile->nCurrFileSizeWr > 0) {
    DebugPrint(
        "\tsoubor (handle %u) nalezen v seznamu otevr. souboru (byl otevren pro w nebo rw), "
        "provadi se flush\n",
        a_pFile->nHandle);
  }
  int nCode = OptimizedRW_WriteBack(a_pFile, a_pInfo);
  if (nCode != 0) {
    DebugPrint("\terror, invalid flush file (handle: %u) from %u, lenght %u B\n\n",
               a_pFile->nHandle, a_pFile->nMinFileOffWr, a_pFile->nCurrFileSizeWr);
  }
  return nCode;
}

// Saves the image of a file that could not be sent; returns the file's path
// or an empty text.
std::string SaveRecoveryCopy(OptimizedFile* a_pFile) {
  std::string szFolder = RecoveryFolder();
  MakeFolderTree(szFolder);
  std::string szName = a_pFile->szPath;
  // Path separators become '_', so the whole path is one file name inside the recovery folder.
  for (char& c : szName) {
    if (c == '\\' || c == '/') c = '_';
  }
  // The current time is appended to tell saves of the same path apart.
  std::string szPath = JoinLocalPath(
      szFolder, FormatText("%s.%lld", szName.c_str(), static_cast<long long>(PlatformTime())));
  std::unique_ptr<FILE, int (*)(FILE*)> pOut(std::fopen(szPath.c_str(), "wb"), &std::fclose);
  if (!pOut) return {};
  std::vector<char> chunk(1 << 20);
  uint32_t nSize = a_pFile->nFileSize;
  // The image is copied in 1 MiB chunks, so a 2.5 MiB image goes as 1, 1 and 0.5 MiB.
  for (uint32_t nPos = 0; nPos < nSize;) {
    uint32_t nLen = std::min<uint32_t>(nSize - nPos, static_cast<uint32_t>(chunk.size()));
    if (OptimizedRW_CopyFromBuffer(a_pFile, chunk.data(), nPos, nLen) == 0 ||
        std::fwrite(chunk.data(), 1, nLen, pOut.get()) != nLen) {
      return {};
    }
    nPos += nLen;
  }
  // Released before closing so that the deleter does not close the file again; a failed close can
  // report a lost buffered write.
  if (std::fclose(pOut.release()) != 0) return {};
  return szPath;
}

}  // namespace

std::string RecoveryFolder() { return JoinLocalPath(g_Settings.USERDATA_FILE_PATH, "recovery"); }

int OptimizedRW_Cleanup(uint32_t a_nHandle, const std::string& a_szPath, DokanFileInfo* a_pInfo) {
  DebugPrint("\tOptimizedRW_Cleanup() - uzavirani souboru %s, handle: %u\n", a_szPath.c_str(),
             a_nHandle);
  ExtendTimeout(a_pInfo);
  OptimizedFilePtr pFile = OptimizedRW_FindFileHandle(a_nHandle);
  // Empty unless the record exists; when it does, the record stays locked through the close and
  // the deletion of the handle.
  std::unique_lock<std::mutex> lock;
  if (pFile) {
    lock = std::unique_lock<std::mutex>(pFile->mutex);
    int nCode = CommitLocked(pFile.get(), a_pInfo);
    // Returns before closing, so the handle and its pending data remain for another attempt.
    if (nCode != 0) return nCode;
  }
  DebugPrint("\tVolam fci HttpVesmoCloseFile()\n");
  int nCode = HttpVesmoCloseFile(a_nHandle);
  if (nCode != 0) DebugPrint("error code at close = %i\n\n", nCode);
  // A record opened only for reading sent nothing, so its path's cached entries are kept.
  if (!pFile || (pFile->nAccessMode & kAccessWrite)) InvalidateDrivePath(a_szPath, false);
  OptimizedRW_DeleteFileHandle(a_nHandle);
  if (a_pInfo != nullptr) a_pInfo->Context = 0;
  return 0;
}

int OptimizedRW_CommitFile(uint32_t a_nHandle, DokanFileInfo* a_pInfo) {
  OptimizedFilePtr pFile = OptimizedRW_FindFileHandle(a_nHandle);
  // An unknown handle has nothing pending and counts as success.
  if (!pFile) return 0;
  std::lock_guard<std::mutex> lock(pFile->mutex);
  return CommitLocked(pFile.get(), a_pInfo);
}

void OptimizedRW_FreeFileHandles() {
  for (const OptimizedFilePtr& pFile : OptimizedRW_AllFileHandles()) {
    std::lock_guard<std::mutex> lock(pFile->mutex);
    // Whatever this commit returns, the handle is then closed with its answer ignored, and the
    // record is deleted.
    if (CommitLocked(pFile.get(), nullptr) != 0) {
      std::string szSaved = SaveRecoveryCopy(pFile.get());
      std::string szText =
          szSaved.empty()
              ? FormatText("Chyba - zmeny souboru \"%s\" se nepodarilo odeslat na server ani "
                           "ulozit!\n",
                           pFile->szPath.c_str())
              : FormatText("Chyba - zmeny souboru \"%s\" se nepodarilo odeslat na server, soubor "
                           "je ulozen v \"%s\"\n",
                           pFile->szPath.c_str(), szSaved.c_str());
      std::fputs(szText.c_str(), stderr);
      LogFileWrite(&g_MainLog, szText, true);
    }
    (void)HttpVesmoCloseFile(pFile->nHandle);
    InvalidateDrivePath(pFile->szPath, false);
    OptimizedRW_DeleteFileHandle(pFile->nHandle);
  }
}
