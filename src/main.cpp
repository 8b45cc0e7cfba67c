// The one executable of the planning tools; the role is chosen by MIRDEX or the invoked name.
#include <exception>
#include <iostream>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "Corvel/Common.hpp"
#include "Corvel/Mirdex/Program/Main.hpp"
#include "Corvel/Utils.hpp"
#include "Corvel/Utils/HugePages.hpp"

namespace {

// A failure nothing else handled: one line naming the program as it was invoked, status 1.
int failed(const char* argv0, const std::string& text) {
  if (!text.empty()) std::cerr << corvel::invocationBaseName(argv0) << ": " << text << '\n' << std::flush;
  return 1;
}

// The run's status, unless its output was lost: an answer that did not reach standard output
// (or a message that did not reach standard error) is a failed run.
int finish(const char* argv0, int status) {
  if (auto failure = corvel::standardStreamsFailure()) return failed(argv0, *failure);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const char* argv0 = argc > 0 ? argv[0] : "";
#ifdef __GLIBC__
  // The planners free many small blocks between larger requests, and glibc consolidates its fast
  // bins on every larger request: without fast bins the capacity runs spend much less in malloc.
  mallopt(M_MXFAST, 0);
#endif
  // Before any thread starts, so the heap's first growth lands in the marked room.
  corvel::adviseHugeHeap();
  corvel::fitHeapsToAddressLimit();
  corvel::guardStandardStreams();
  try {
    corvel::mirdex::program::main(argc, argv);
    return finish(argv0, 0);
  } catch (const corvel::ExitRequest& e) {
    return finish(argv0, e.status());
  } catch (const std::exception& e) {
    std::cout.flush();
    failed(argv0, e.what());
    return finish(argv0, 1);
  }
}
