#include <malloc.h>

#include "program/program.h"

int main(int argc, char** argv) {
  // Transfer blocks of up to 10 MiB come and go on many threads. From 1 MiB
  // up each allocation gets a mapping of its own that goes back to the
  // system when freed, instead of staying in the heap of whichever thread
  // made it (glibc would otherwise raise this threshold as blocks are freed).
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Every request allocates and frees libcurl's buffers of a few hundred
  // KiB: a thread's heap keeps up to 1 MiB free at its top instead of
  // handing the pages back and faulting them in again on each request.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  return hv::run_program(argc, argv);
}
