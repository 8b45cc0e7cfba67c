// The one executable of the planning tools; the role is chosen by MIRDEX or the invoked name.
#include <exception>
#include <iostream>
#include <string>

#include "Corvel/Common.hpp"
#include "Corvel/Mirdex/Program/Main.hpp"
#include "Corvel/Utils.hpp"

int main(int argc, char** argv) {
  try {
    corvel::mirdex::program::main(argc, argv);
    std::cout.flush();
    return 0;
  } catch (const corvel::ExitRequest& e) {
    std::cout.flush();
    std::cerr.flush();
    return e.status();
  } catch (const std::exception& e) {
    // A failure nothing else handled: one line naming the program as it was invoked.
    std::cout.flush();
    std::cerr << corvel::invocationBaseName(argc > 0 ? argv[0] : "") << ": " << e.what() << '\n' << std::flush;
    return 1;
  }
}
