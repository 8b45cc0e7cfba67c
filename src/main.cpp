// Entry point of every role; the role is chosen by the invoked name or MIRDEX.
#include <cstdio>

int main() {
  std::fputs("mirdex: no role is available in this build yet.\n", stderr);
  return 1;
}
