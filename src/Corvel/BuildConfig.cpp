/*
 * Holds the lists of the build configuration that need more than a single constant: programs,
 * manual pages and search directories. Each accessor builds its list in a function-local static on
 * the first call and returns a reference to that same list afterwards. The search paths start as
 * one comma-separated text that split cuts up, keeping the order of the directories.
 */
#include "Corvel/BuildConfig.hpp"

namespace corvel::autoconf {

const std::vector<std::string>& zvtScripts() {
  // A local static is built when first asked for, so code that runs during static initialisation
  // in another source file can call this too.
  static const std::vector<std::string> v = {"zvt-backup", "zvt-cluster", "zvt-debug",   "zvt-group",
                                             "zvt-instance", "zvt-job",   "zvt-network", "zvt-node",
                                             "zvt-os",     "zvt-storage", "zvt-filter"};
  return v;
}

const std::vector<std::string>& mirdexProgs() {
  static const std::vector<std::string> v = {"medix", "levro", "dupel",   "capro", "morit",
                                             "verna", "tumbo", "crampel", "astin"};
  return v;
}

const std::vector<std::pair<std::string, int>>& manPages() {
  // Each name in zvtScripts appears here with section 8 and each in mirdexProgs with section 1; a
  // program added there needs an entry here to keep that true.
  static const std::vector<std::pair<std::string, int>> v = {
      {"corvel-cleaner", 8},    {"corvel-confd", 8},
      {"corvel-luxid", 8},      {"corvel-listrunner", 8},
      {"corvel-kvmd", 8},       {"corvel-mond", 8},
      {"corvel-noded", 8},      {"corvel-os-interface", 7},
      {"corvel-extstorage-interface", 7},
      {"corvel-rapi", 8},       {"corvel-watcher", 8},
      {"corvel-wconfd", 8},     {"corvel", 7},
      {"zvt-backup", 8},        {"zvt-cluster", 8},
      {"zvt-debug", 8},         {"zvt-group", 8},
      {"zvt-network", 8},       {"zvt-instance", 8},
      {"zvt-job", 8},           {"zvt-node", 8},
      {"zvt-os", 8},            {"zvt-storage", 8},
      {"zvt-filter", 8},        {"astin", 1},
      {"medix", 1},             {"levro", 1},
      {"verna", 1},             {"morit", 1},
      {"dupel", 1},             {"capro", 1},
      {"crampel", 1},           {"tumbo", 1},
      {"mirdex", 1},            {"mon-collector", 7}};
  return v;
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    auto comma = text.find(',');
    if (comma == std::string_view::npos) {
      // The rest after the last comma is added even when empty, so n commas give n + 1 elements:
      // "a,,b" gives "a", "", "b", and an empty text gives one empty element.
      out.emplace_back(text);
      return out;
    }
    out.emplace_back(text.substr(0, comma));
    // Drops the element and its comma from the view only; the text gets shorter on each pass, so
    // the loop ends.
    text.remove_prefix(comma + 1);
  }
}

const std::vector<std::string>& osSearchPath() {
  static const std::vector<std::string> v =
      split("/usr/share/corvel/os,/usr/lib/corvel/os,/usr/lib64/corvel/os,/usr/local/lib/corvel/os,"
            "/usr/local/lib64/corvel/os,/srv/corvel/os");
  return v;
}

const std::vector<std::string>& esSearchPath() {
  static const std::vector<std::string> v =
      split("/usr/share/corvel/extstorage,/usr/lib/corvel/extstorage,/usr/lib64/corvel/extstorage,"
            "/usr/local/lib/corvel/extstorage,/usr/local/lib64/corvel/extstorage,/srv/corvel/extstorage");
  return v;
}

const std::vector<std::string>& iallocatorSearchPath() {
  // Four directories, with no entry under /usr/share or /srv, unlike the two lists above.
  static const std::vector<std::string> v =
      split("/usr/lib/corvel/iallocators,/usr/lib64/corvel/iallocators,/usr/local/lib/corvel/iallocators,"
            "/usr/local/lib64/corvel/iallocators");
  return v;
}

}  // namespace corvel::autoconf
