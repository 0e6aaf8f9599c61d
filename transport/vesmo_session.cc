/*
 * Keeps the process-wide session state: the shared session text under its own mutex with a
 * per-thread copy beside it, a separately locked copy of the server address, and a lock-free
 * running maximum of handles.
 */
#include "transport/vesmo_session.h"

VesmoSession g_VesmoSession;

namespace {
thread_local std::string t_szSession;

std::mutex g_addressMutex;  // guards g_address
ServerAddress g_address;
}  // namespace

void PublishServerAddress() {
  ServerAddress address{g_VesmoSession.szServer, g_VesmoSession.szServerPath,
                        g_VesmoSession.bIsHttps};
  std::lock_guard<std::mutex> lock(g_addressMutex);
  g_address = std::move(address);
}

ServerAddress GetServerAddress() {
  std::lock_guard<std::mutex> lock(g_addressMutex);
  return g_address;
}

std::string GetSessionText() {
  std::lock_guard<std::mutex> lock(g_VesmoSession.sessionMutex);
  return g_VesmoSession.szSession;
}

void SetSessionText(const std::string& a_szSession) {
  t_szSession = a_szSession;
  std::lock_guard<std::mutex> lock(g_VesmoSession.sessionMutex);
  g_VesmoSession.szSession = a_szSession;
}

std::string GetThreadSessionText() { return t_szSession; }

void RaiseMaxHandle(uint32_t a_nHandle) {
  // A failed exchange reloads nCurrent, so the loop ends once the stored value reaches a_nHandle:
  // at 5, asked for 9 while another thread stores 12, the retry sees 12 and stops.
  uint32_t nCurrent = g_VesmoSession.nMaxHandle.load();
  while (a_nHandle > nCurrent &&
         !g_VesmoSession.nMaxHandle.compare_exchange_weak(nCurrent, a_nHandle)) {
  }
}
