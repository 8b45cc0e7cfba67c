#include "Corvel/Common.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>

#include "Corvel/Utils/Unicode.hpp"
#include "Corvel/Version.hpp"

namespace corvel {

// ---- completion kinds ----

namespace {

constexpr const char* kCompletionNames[] = {
    "none",     "file",         "dir",      "host",    "inetaddr", "onenode", "manynodes",
    "oneinstance", "manyinstances", "oneos", "oneiallocator", "instaddnodes", "onegroup", "integer",
    "float",    "jobid",        "command",  "string",  "choices",  "suggest"};

constexpr const char* kCompletionCaseNames[] = {
    "OptComplNone",          "OptComplFile",         "OptComplDir",          "OptComplHost",
    "OptComplInetAddr",      "OptComplOneNode",      "OptComplManyNodes",    "OptComplOneInstance",
    "OptComplManyInstances", "OptComplOneOs",        "OptComplOneIallocator", "OptComplInstAddNodes",
    "OptComplOneGroup",      "OptComplInteger",      "OptComplFloat",        "OptComplJobId",
    "OptComplCommand",       "OptComplString",       "OptComplChoices",      "OptComplSuggest"};

bool carriesValues(OptCompletionKind k) { return k == OptCompletionKind::Choices || k == OptCompletionKind::Suggest; }

}  // namespace

std::string optCompletionText(const OptCompletion& c) {
  std::string text = kCompletionNames[static_cast<int>(c.kind)];
  if (carriesValues(c.kind)) text += "=" + commaJoin(c.values);
  return text;
}

std::string argCompletionText(const ArgCompletion& a) {
  return optCompletionText(a.kind) + " " + showInt(a.minimum) + " " + (a.maximum ? showInt(*a.maximum) : "none");
}

void ShowTraits<OptCompletion>::showsPrec(int prec, const OptCompletion& c, std::string& out) {
  const char* name = kCompletionCaseNames[static_cast<int>(c.kind)];
  if (carriesValues(c.kind))
    showCon(prec, out, name, c.values);
  else
    showCon(prec, out, name);
}

void ShowTraits<ArgCompletion>::showsPrec(int prec, const ArgCompletion& a, std::string& out) {
  showCon(prec, out, "ArgCompletion", a.kind, a.minimum, a.maximum);
}

// ---- scanning ----

namespace {

struct Scanner {
  const std::vector<OptionShape>& options;
  ScanResult result;
  std::vector<std::string> unrecognised;

  void error(std::string text) { result.errors.push_back(std::move(text) + "\n"); }

  void ambiguous(const std::string& written, const std::vector<std::size_t>& candidates) {
    std::vector<OptionShape> shapes;
    for (std::size_t i : candidates) shapes.push_back(options[i]);
    // The table already ends with a line feed.
    result.errors.push_back("option `" + written + "' is ambiguous; could be one of:\n" + optionTable(shapes));
  }

  // Handles --text; may take the next argument, advancing i.
  void longOption(const std::string& text, const std::vector<std::string>& args, std::size_t& i) {
    const std::size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const std::optional<std::string> attached =
        eq == std::string::npos ? std::nullopt : std::optional<std::string>(text.substr(eq + 1));
    std::vector<std::size_t> candidates;
    for (std::size_t k = 0; k < options.size(); ++k) {
      const auto& longs = options[k].longNames;
      if (std::find(longs.begin(), longs.end(), name) != longs.end()) candidates.push_back(k);
    }
    if (candidates.empty()) {
      for (std::size_t k = 0; k < options.size(); ++k) {
        const auto& longs = options[k].longNames;
        if (std::any_of(longs.begin(), longs.end(), [&](const std::string& l) { return l.rfind(name, 0) == 0; }))
          candidates.push_back(k);
      }
    }
    const std::string written = "--" + name;
    if (candidates.size() > 1) return ambiguous(written, candidates);
    if (candidates.empty()) {
      unrecognised.push_back("unrecognized option `--" + text + "'\n");
      return;
    }
    const std::size_t k = candidates.front();
    const OptionShape& o = options[k];
    switch (o.argument) {
      case ArgPresence::None:
        if (attached) return error("option `" + written + "' doesn't allow an argument");
        result.found.push_back({k, std::nullopt});
        return;
      case ArgPresence::Required:
        if (attached) {
          result.found.push_back({k, attached});
        } else if (i + 1 < args.size()) {
          result.found.push_back({k, args[++i]});
        } else {
          error("option `" + written + "' requires an argument " + o.metavar);
        }
        return;
      case ArgPresence::Optional:
        result.found.push_back({k, attached});
        return;
    }
  }

  // Handles the group -xyz (given without its dash); may take the next argument.
  void shortGroup(std::string group, const std::vector<std::string>& args, std::size_t& i) {
    while (!group.empty()) {
      const char letter = group.front();
      std::string rest = group.substr(1);
      std::vector<std::size_t> candidates;
      for (std::size_t k = 0; k < options.size(); ++k) {
        const auto& shorts = options[k].shortNames;
        if (std::find(shorts.begin(), shorts.end(), letter) != shorts.end()) candidates.push_back(k);
      }
      const std::string written = std::string("-") + letter;
      if (candidates.size() > 1) {
        ambiguous(written, candidates);
        group = std::move(rest);
        continue;
      }
      if (candidates.empty()) {
        unrecognised.push_back("unrecognized option `" + written + "'\n");
        group = std::move(rest);
        continue;
      }
      const std::size_t k = candidates.front();
      const OptionShape& o = options[k];
      switch (o.argument) {
        case ArgPresence::None:
          result.found.push_back({k, std::nullopt});
          group = std::move(rest);
          continue;
        case ArgPresence::Required:
          if (!rest.empty())
            result.found.push_back({k, std::move(rest)});
          else if (i + 1 < args.size())
            result.found.push_back({k, args[++i]});
          else
            error("option `" + written + "' requires an argument " + o.metavar);
          return;
        case ArgPresence::Optional:
          result.found.push_back(
              {k, rest.empty() ? std::nullopt : std::optional<std::string>(std::move(rest))});
          return;
      }
    }
  }
};

}  // namespace

ScanResult scanArguments(const std::vector<OptionShape>& options, const std::vector<std::string>& args) {
  Scanner s{options, {}, {}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      s.result.positional.insert(s.result.positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 args.end());
      break;
    }
    if (a.rfind("--", 0) == 0)
      s.longOption(a.substr(2), args, i);
    else if (a.size() > 1 && a[0] == '-')
      s.shortGroup(a.substr(1), args, i);
    else
      s.result.positional.push_back(a);
  }
  s.result.errors.insert(s.result.errors.end(), s.unrecognised.begin(), s.unrecognised.end());
  return std::move(s.result);
}

// ---- texts ----

namespace {

std::string joinWith(const std::vector<std::string>& xs, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out += sep;
    out += xs[i];
  }
  return out;
}

std::string shortCell(const OptionShape& o) {
  std::vector<std::string> forms;
  for (char c : o.shortNames) {
    std::string f = std::string("-") + c;
    if (o.argument == ArgPresence::Required) f += " " + o.metavar;
    if (o.argument == ArgPresence::Optional) f += "[" + o.metavar + "]";
    forms.push_back(std::move(f));
  }
  return joinWith(forms, ", ");
}

std::string longCell(const OptionShape& o) {
  std::vector<std::string> forms;
  for (const auto& l : o.longNames) {
    std::string f = "--" + l;
    if (o.argument == ArgPresence::Required) f += "=" + o.metavar;
    if (o.argument == ArgPresence::Optional) f += "[=" + o.metavar + "]";
    forms.push_back(std::move(f));
  }
  return joinWith(forms, ", ");
}

// The help text's lines; a final line feed starts no further line, an empty text is one line.
std::vector<std::string> helpLines(const std::string& help) {
  if (help.empty()) return {""};
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t nl = help.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(help.substr(start));
      break;
    }
    lines.push_back(help.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::string padRight(const std::string& s, std::size_t width) {
  std::size_t len = utf8Length(s);
  return len >= width ? s : s + std::string(width - len, ' ');
}

}  // namespace

std::string optionTable(const std::vector<OptionShape>& options) {
  struct Row {
    std::string shortText, longText, description;
  };
  std::vector<Row> rows;
  std::size_t shortWidth = 0, longWidth = 0;
  for (const auto& o : options) {
    std::string s = shortCell(o), l = longCell(o);
    shortWidth = std::max(shortWidth, utf8Length(s));
    longWidth = std::max(longWidth, utf8Length(l));
    bool first = true;
    for (auto& line : helpLines(o.help)) {
      rows.push_back(first ? Row{s, l, std::move(line)} : Row{"", "", std::move(line)});
      first = false;
    }
  }
  std::string out;
  for (const auto& r : rows)
    out += "  " + padRight(r.shortText, shortWidth) + "  " + padRight(r.longText, longWidth) + "  " + r.description +
           "\n";
  return out;
}

std::string usageText(const std::string& progName, const std::vector<OptionShape>& options) {
  return formatPrintf("%s %s\nUsage: %s [OPTION...]", progName, version(), progName) + "\n" + optionTable(options);
}

namespace {

#if defined(__clang__)
constexpr const char* kCompilerName = "clang";
constexpr int kCompilerMajor = __clang_major__;
constexpr int kCompilerMinor = __clang_minor__;
#elif defined(__GNUC__)
constexpr const char* kCompilerName = "gcc";
constexpr int kCompilerMajor = __GNUC__;
constexpr int kCompilerMinor = __GNUC_MINOR__;
#else
constexpr const char* kCompilerName = "c++";
constexpr int kCompilerMajor = 0;
constexpr int kCompilerMinor = 0;
#endif

#if defined(__linux__)
constexpr const char* kOsName = "linux";
#elif defined(__APPLE__)
constexpr const char* kOsName = "darwin";
#elif defined(__FreeBSD__)
constexpr const char* kOsName = "freebsd";
#else
constexpr const char* kOsName = "unknown";
#endif

#if defined(__x86_64__)
constexpr const char* kArchName = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArchName = "aarch64";
#elif defined(__i386__)
constexpr const char* kArchName = "i386";
#else
constexpr const char* kArchName = "unknown";
#endif

}  // namespace

std::string versionInfo(const std::string& progName) {
  return formatPrintf("%s %s\ncompiled with %s %s\nrunning on %s %s\n", progName, version(), kCompilerName,
                      showInt(kCompilerMajor) + "." + showInt(kCompilerMinor), kOsName, kArchName);
}

std::string completionText(const std::vector<std::pair<OptionShape, OptCompletion>>& options,
                           const std::vector<ArgCompletion>& args) {
  std::string out;
  for (const auto& [o, completion] : options) {
    std::vector<std::string> names;
    for (char c : o.shortNames) names.push_back(std::string("-") + c);
    for (const auto& l : o.longNames) names.push_back("--" + l);
    out += commaJoin(names) + " " + optCompletionText(completion) + "\n";
  }
  for (const auto& a : args) out += argCompletionText(a) + "\n";
  return out;
}

std::vector<std::string> formatCommandLines(const std::vector<std::pair<std::string, std::string>>& descriptions) {
  auto sorted = descriptions;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t nameWidth = 0;
  for (const auto& d : sorted) nameWidth = std::max(nameWidth, utf8Length(d.first));
  nameWidth = std::min<std::size_t>(nameWidth, 60);
  const int wrapWidth = 76 - static_cast<int>(nameWidth);
  std::vector<std::string> out;
  for (const auto& [name, description] : sorted) {
    bool first = true;
    for (const auto& line : wrap(wrapWidth, description)) {
      out.push_back(formatPrintf(" %-*s %s %s", static_cast<int64_t>(nameWidth), first ? name : std::string(),
                                 first ? "-" : " ", line));
      first = false;
    }
  }
  return out;
}

std::string commandUsage(const std::string& progName, const std::vector<std::string>& commandLines) {
  std::string out = formatPrintf("Usage: %s {command} [options...] [argument...]", progName) + "\n" +
                    formatPrintf("%s <command> --help to see details, or man %s", progName, progName) + "\n" +
                    "\n" + "Commands:\n";
  for (const auto& l : commandLines) out += l + "\n";
  return out;
}

Result<bool> parseYesNo(bool def, const std::optional<std::string>& text) {
  if (!text) return Ok(def);
  if (*text == "no") return Ok(false);
  if (*text == "yes") return Ok(true);
  return Bad("Invalid choice '" + *text + "', pass one of 'yes' or 'no'");
}

void endParse(const ParseExit& exit) {
  if (exit.status == 0)
    std::cout << exit.text << std::flush;
  else
    std::cerr << exit.text << std::flush;
  exitWith(exit.status);
}

void endWithOutput(int status, const std::string& text) {
  std::cout << text << std::flush;
  exitWith(status);
}

std::string invocationBaseName(std::string_view argv0) {
  std::size_t slash = argv0.rfind('/');
  return std::string(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
}

// ---- the standard streams of a program ----

namespace {

// A write-only buffer on a descriptor that remembers the first failed write and drops the
// output after it, so the stream's users see a failed stream and the end of the run sees why.
class CheckedOutputBuffer : public std::streambuf {
 public:
  explicit CheckedOutputBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* p = pbase();
    while (error_ == 0 && p < pptr()) {
      ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
      if (n >= 0)
        p += n;
      else if (errno != EINTR)
        error_ = errno;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return error_ == 0;
  }

  int fd_;
  int error_ = 0;
  char buffer_[1 << 16];
};

CheckedOutputBuffer* checkedStdout = nullptr;

}  // namespace

void guardStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Read-only, so that writes to it fail as they would on the closed descriptor.
    int stand = ::open("/dev/null", O_RDONLY);
    if (stand >= 0 && stand != fd) {
      ::dup2(stand, fd);
      ::close(stand);
    }
  }
  std::cout.flush();
  // Never freed: the library flushes std::cout once more after main returns.
  if (!checkedStdout) checkedStdout = new CheckedOutputBuffer(STDOUT_FILENO);
  std::cout.rdbuf(checkedStdout);
  std::cout.clear();
}

namespace {
std::atomic<bool> endAfterReport{true};
}  // namespace

bool mayEndAfterReport() { return endAfterReport.load(std::memory_order_relaxed); }
void setMayEndAfterReport(bool allowed) { endAfterReport.store(allowed, std::memory_order_relaxed); }

std::optional<std::string> standardStreamsFailure() {
  std::cout.flush();
  int outError = checkedStdout ? checkedStdout->error() : 0;
  if (std::fflush(stdout) != 0 && outError == 0) outError = errno;
  if (outError == 0 && (!std::cout || std::ferror(stdout))) outError = EIO;
  std::cerr.flush();
  const bool errFailed = !std::cerr || std::fflush(stderr) != 0 || std::ferror(stderr);
  if (outError != 0) return sys::errnoText("<stdout>", "hFlush", outError);
  if (errFailed) return std::string();
  return std::nullopt;
}

}  // namespace corvel
