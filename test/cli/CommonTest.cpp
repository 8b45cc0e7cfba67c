#include "Corvel/Common.hpp"

#include <gtest/gtest.h>

using namespace corvel;

namespace {

// A small record for exercising the framework on its own.
struct Rec {
  int verbose = 0;
  std::optional<std::string> file;
  std::optional<std::string> out;  // "-" when given bare
  std::vector<std::string> trail;  // every setter that ran, in order
  bool help = false, ver = false, comp = false;
  friend bool operator==(const Rec&, const Rec&) = default;
};

const StandardOptions<Rec> recOps{
    [](const Rec& r) { return r.help; },
    [](const Rec& r) { return r.ver; },
    [](const Rec& r) { return r.comp; },
    [](const Rec& r) {
      Rec c = r;
      c.help = true;
      return c;
    },
    [](const Rec& r) {
      Rec c = r;
      c.ver = true;
      return c;
    },
    [](const Rec& r) {
      Rec c = r;
      c.comp = true;
      return c;
    },
};

std::vector<OptionEntry<Rec>> recOptions() {
  return {
      {{{'v'},
        {"verbose"},
        NoArgument<Rec>{[](const Rec& r) {
          Rec c = r;
          ++c.verbose;
          c.trail.push_back("v");
          return Result<Rec>::ok(c);
        }},
        "more output"},
       OptComplNone},
      {{{'t'},
        {"text-data"},
        RequiredArgument<Rec>{[](const std::string& a, const Rec& r) -> Result<Rec> {
                                if (a == "bad") return Result<Rec>::bad("no good: " + a);
                                Rec c = r;
                                c.file = a;
                                c.trail.push_back("t=" + a);
                                return Result<Rec>::ok(c);
                              },
                              "FILE"},
        "the data FILE"},
       OptComplFile},
      {{{'C'},
        {"print-commands"},
        OptionalArgument<Rec>{[](const std::optional<std::string>& a, const Rec& r) {
                                Rec c = r;
                                c.out = a.value_or("-");
                                c.trail.push_back("C=" + *c.out);
                                return Result<Rec>::ok(c);
                              },
                              "FILE"},
        "print commands\nsecond line"},
       optComplYesNo},
      oShowVer(recOps),
      oShowHelp(recOps),
      oShowComp(recOps),
  };
}

ParseOutcome<Rec> parse(const std::vector<std::string>& args) {
  return parseOptsInner(recOps, Rec{}, args, "prog", recOptions(), {ArgCompletion{OptComplFile, 1, 1}});
}

}  // namespace

TEST(CommonTest, UsageTablePadsCellsToTheWidestAndSplitsHelpLines) {
  const std::string usage = usageHelp("prog", recOptions());
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < usage.size()) {
    std::size_t nl = usage.find('\n', start);
    rows.push_back(usage.substr(start, nl - start));
    start = nl + 1;
  }
  const std::vector<std::string> expected = {
      "prog (corvel) version v3.1.2",
      "Usage: prog [OPTION...]",
      "  -v        --verbose                more output",
      "  -t FILE   --text-data=FILE         the data FILE",
      "  -C[FILE]  --print-commands[=FILE]  print commands",
      "                                     second line",
      "  -V        --version                show the version of the program",
      "  -h        --help                   show help",
      "            --help-completion        show completion info",
  };
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(usage.back(), '\n');
}

TEST(CommonTest, StandardRowsAloneAndEmptyLists) {
  const std::vector<OptionEntry<Rec>> standard = {oShowVer(recOps), oShowHelp(recOps), oShowComp(recOps)};
  EXPECT_EQ(usageHelp("levro", standard),
            "levro (corvel) version v3.1.2\nUsage: levro [OPTION...]\n"
            "  -V  --version          show the version of the program\n"
            "  -h  --help             show help\n"
            "      --help-completion  show completion info\n");
  EXPECT_EQ(usageHelp<Rec>("x", {}), "x (corvel) version v3.1.2\nUsage: x [OPTION...]\n");
  EXPECT_EQ(completionListing<Rec>({}, {}), "");
  // A help text with a trailing line feed gives no extra row; an empty one gives one row.
  EXPECT_EQ(optionTable({OptionShape{{}, {"a"}, ArgPresence::None, "", "x\n"},
                         OptionShape{{}, {"bb"}, ArgPresence::None, "", ""}}),
            "    --a   x\n    --bb  \n");
}

TEST(CommonTest, VersionTextHasThreeLines) {
  const std::string v = versionInfo("levro");
  EXPECT_EQ(v.rfind("levro (corvel) version v3.1.2\ncompiled with ", 0), 0u) << v;
  EXPECT_NE(v.find("\nrunning on linux x86_64\n"), std::string::npos) << v;
  EXPECT_EQ(std::count(v.begin(), v.end(), '\n'), 3);
}

TEST(CommonTest, CompletionTexts) {
  EXPECT_EQ(completionListing(recOptions(), {ArgCompletion{OptComplFile, 1, 1}, ArgCompletion{OptComplHost, -2, {}}}),
            "-v,--verbose none\n-t,--text-data file\n-C,--print-commands choices=yes,no\n"
            "-V,--version none\n-h,--help none\n--help-completion none\nfile 1 1\nhost -2 none\n");
  struct Case {
    OptCompletion c;
    const char* text;
  };
  const Case cases[] = {{OptComplNone, "none"},
                        {OptComplInetAddr, "inetaddr"},
                        {OptComplManyInstances, "manyinstances"},
                        {OptComplOneIallocator, "oneiallocator"},
                        {OptComplInstAddNodes, "instaddnodes"},
                        {OptComplJobId, "jobid"},
                        {OptComplString, "string"},
                        {OptComplChoices({}), "choices="},
                        {OptComplChoices({"a"}), "choices=a"},
                        {OptComplSuggest({"a", "b"}), "suggest=a,b"}};
  for (const auto& c : cases) EXPECT_EQ(optCompletionText(c.c), c.text);
  EXPECT_EQ(completionText({{OptionShape{}, OptComplNone}}, {}), " none\n");
  EXPECT_NE(OptComplChoices({"a"}), OptComplSuggest({"a"}));
  EXPECT_NE(OptComplChoices({"a"}), OptComplChoices({"b"}));
  EXPECT_EQ(show(OptComplChoices({"a"})), "OptComplChoices [\"a\"]");
}

TEST(CommonTest, ScannerCases) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> trail;
    std::vector<std::string> positional;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{"-vv", "x"}, {"v", "v"}, {"x"}},
      {{"-vtFILE"}, {"v", "t=FILE"}, {}},
      {{"-t", "-v"}, {"t=-v"}, {}},
      {{"--text-data", "--verbose"}, {"t=--verbose"}, {}},
      {{"--text-data=a=b", "--text-data="}, {"t=a=b", "t="}, {}},
      {{"--tex", "f"}, {"t=f"}, {}},
      {{"-C", "f"}, {"C=-"}, {"f"}},
      {{"-Cf", "--print-commands=", "--print-commands"}, {"C=f", "C=", "C=-"}, {}},
      {{"-", "--", "-v", "--bogus"}, {}, {"-", "-v", "--bogus"}},
      {{"a", "-v", "b"}, {"v"}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    auto outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseSuccess<Rec>>(outcome)) << c.args.size();
    const auto& s = std::get<ParseSuccess<Rec>>(outcome);
    EXPECT_EQ(s.record.trail, c.trail);
    EXPECT_EQ(s.positional, c.positional);
  }
}

TEST(CommonTest, CommandLineErrorsAreReportedInOrderWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string errors;
  };
  const std::string helpTable =
      "  -h  --help             show help\n"
      "      --help-completion  show completion info\n";
  const Case cases[] = {
      {{"--bogus=1"}, "unrecognized option `--bogus=1'\n"},
      {{"-x"}, "unrecognized option `-x'\n"},
      {{"-xv"}, "unrecognized option `-x'\n"},
      {{"--bogus", "-t"}, "option `-t' requires an argument FILE\nunrecognized option `--bogus'\n"},
      {{"--text-data"}, "option `--text-data' requires an argument FILE\n"},
      {{"--verbose=2"}, "option `--verbose' doesn't allow an argument\n"},
      {{"--verb=2"}, "option `--verb' doesn't allow an argument\n"},
      {{"--he"}, "option `--he' is ambiguous; could be one of:\n" + helpTable},
      {{"--help", "--bogus"}, "unrecognized option `--bogus'\n"},
  };
  for (const auto& c : cases) {
    auto outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome)) << c.errors;
    const auto& e = std::get<ParseExit>(outcome);
    EXPECT_EQ(e.status, 2);
    EXPECT_EQ(e.text, "Command line error: " + c.errors + "\n" + usageHelp("prog", recOptions())) << c.errors;
  }
}

TEST(CommonTest, SetterFailuresWinOverRequestsAndHelpWinsOverVersion) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
  };
  const std::string usage = usageHelp("prog", recOptions());
  const std::string completion = completionListing(recOptions(), {ArgCompletion{OptComplFile, 1, 1}});
  const Case cases[] = {
      {{"--help", "-t", "bad", "-t", "worse"}, 1, "Error while parsing command line arguments:\nno good: bad\n"},
      {{"-V", "-h"}, 0, usage},
      {{"--help-c", "-V"}, 0, versionInfo("prog")},
      {{"--help-c"}, 0, completion},
      {{"--help", "--help"}, 0, usage},
  };
  for (const auto& c : cases) {
    auto outcome = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
    EXPECT_EQ(std::get<ParseExit>(outcome), (ParseExit{c.status, c.text}));
  }
}

TEST(CommonTest, ShortLetterSharedByTwoOptionsIsAmbiguous) {
  std::vector<OptionShape> shapes = {{{'a'}, {"one"}, ArgPresence::None, "", "1"},
                                     {{'a'}, {"two"}, ArgPresence::None, "", "2"}};
  ScanResult r = scanArguments(shapes, {"-a"});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "option `-a' is ambiguous; could be one of:\n  -a  --one  1\n  -a  --two  2\n");
}

TEST(CommonTest, ParseYesNo) {
  EXPECT_EQ(parseYesNo(true, std::nullopt), Result<bool>::ok(true));
  EXPECT_EQ(parseYesNo(false, std::nullopt), Result<bool>::ok(false));
  EXPECT_EQ(parseYesNo(true, "no"), Result<bool>::ok(false));
  EXPECT_EQ(parseYesNo(false, "yes"), Result<bool>::ok(true));
  EXPECT_EQ(parseYesNo(true, "Yes"), Result<bool>::bad("Invalid choice 'Yes', pass one of 'yes' or 'no'"));
  EXPECT_EQ(parseYesNo(true, ""), Result<bool>::bad("Invalid choice '', pass one of 'yes' or 'no'"));
}

TEST(CommonTest, RequiredArgumentWithConversion) {
  auto kind = reqWithConversion<Rec, int64_t>(
      [](const std::string& a) { return tryRead<int64_t>("count", a); },
      [](const int64_t& n, const Rec& r) -> Result<Rec> {
        if (n < 0) return Result<Rec>::bad("negative");
        Rec c = r;
        c.verbose = static_cast<int>(n);
        return Result<Rec>::ok(c);
      },
      "N");
  const auto& req = std::get<RequiredArgument<Rec>>(kind);
  EXPECT_EQ(req.metavar, "N");
  EXPECT_EQ(req.setter("7", Rec{}).value().verbose, 7);
  EXPECT_EQ(req.setter("x", Rec{}).error(), "count: cannot parse string 'x'");
  EXPECT_EQ(req.setter("-1", Rec{}).error(), "negative");
}

TEST(CommonTest, RoleListSortsWrapsAndAligns) {
  EXPECT_EQ(formatCommandLines({{"tumbo", "x"}, {"astin", "y"}, {"crampel", "z"}}),
            (std::vector<std::string>{" astin   - y", " crampel - z", " tumbo   - x"}));
  // Equal names keep their order; a blank description gives no line at all.
  EXPECT_EQ(formatCommandLines({{"b", "2"}, {"a", "  "}, {"b", "1"}}),
            (std::vector<std::string>{" b - 2", " b - 1"}));
  // The name width is capped at 60, so the wrap width is 16; a longer name pushes its line right.
  const std::string longName(61, 'n');
  EXPECT_EQ(formatCommandLines({{longName, "alpha beta gammas delta"}}),
            (std::vector<std::string>{" " + longName + " - alpha beta", std::string(64, ' ') + "gammas delta"}));
  EXPECT_TRUE(formatCommandLines({}).empty());
}

TEST(CommonTest, PairListOperations) {
  const std::vector<std::pair<std::string, int>> pairs = {{"a", 1}, {"b", 2}, {"a", 3}};
  EXPECT_EQ(pickPairUnique(std::string("b"), pairs), (std::optional<std::pair<std::string, int>>{{"b", 2}}));
  EXPECT_EQ(pickPairUnique(std::string("a"), pairs), std::nullopt);
  EXPECT_EQ(pickPairUnique(std::string("c"), pairs), std::nullopt);
  auto make = [](const std::string& k) { return std::pair<std::string, int>{k, 0}; };
  auto pick = [](const std::string& k, const auto& ps) { return pickPairUnique(k, ps); };
  EXPECT_EQ(fillPairFromMaybe(make, pick, pairs, std::string("b")).second, 2);
  EXPECT_EQ(fillPairFromMaybe(make, pick, pairs, std::string("a")).second, 0);
  EXPECT_EQ(fillUpList([](int d, int x) { return d + x; }, std::vector<int>{1, 2}, 10), (std::vector<int>{11, 12}));
}

TEST(CommonTest, CommandFrontEnd) {
  RoleTable<Rec> table = {
      {"run", {[](const Rec&, const std::vector<std::string>&) {}, recOptions, {}, "runs it"}},
      {"stop", {[](const Rec&, const std::vector<std::string>&) {}, [] { return std::vector<OptionEntry<Rec>>{}; },
                {}, "stops it"}}};
  const std::vector<OptionEntry<Rec>> generic = {oShowHelp(recOps)};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::string usage =
      "Usage: prog {command} [options...] [argument...]\nprog <command> --help to see details, or man prog\n\n"
      "Commands:\n run  - runs it\n stop - stops it\n";
  const Case cases[] = {
      {{}, 1, usage},
      {{"--help"}, 0, usage},
      {{"-h"}, 1, usage},
      {{"--help-completion"}, 0, "choices=run,stop 1 1\n"},
      {{"--version"}, 0, versionInfo("prog") + "\n"},
      {{"stop", "--help"}, 0, usageHelp("prog", generic)},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    int status = -1;
    try {
      parseOptsCmds(recOps, Rec{}, c.args, "prog", table, generic);
    } catch (const ExitRequest& e) {
      status = e.status();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(status, c.status);
  }
  auto [record, positional, main] = parseOptsCmds(recOps, Rec{}, {"run", "-v", "x"}, "prog", table, generic);
  EXPECT_EQ(record.verbose, 1);
  EXPECT_EQ(positional, std::vector<std::string>{"x"});
  EXPECT_TRUE(static_cast<bool>(main));
}
