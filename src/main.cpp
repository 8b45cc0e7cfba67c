// Entry point of every role; the role is chosen by the invoked name or MIRDEX.
#include <cstdio>
#include <exception>
#include <iostream>

#include "Corvel/BasicTypes.hpp"
#include "Corvel/Utils.hpp"

int main() {
  try {
    std::fputs("mirdex: no role is available in this build yet.\n", stderr);
    return 1;
  } catch (const corvel::ExitRequest& e) {
    std::cout.flush();
    std::cerr.flush();
    return e.status();
  } catch (const corvel::ProgrammingError& e) {
    std::cout.flush();
    std::cerr << "Internal error: " << e.what() << '\n' << std::flush;
    return 1;
  }
}
