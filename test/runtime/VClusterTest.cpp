/*
 * Checks makeVirtualPath and the normalise rule against tables of inputs and results. The root
 * comes from the environment variable CORVEL_ROOTDIR, which Root sets for one case and clears at
 * its end, so the tests change state shared by the whole process. A path under the root gets that
 * prefix replaced by the marker M; an absolute path outside it comes back as it was.
 */
#include "Corvel/VCluster.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

using namespace corvel;

namespace {
const std::string M = "/###-VIRTUAL-PATH-###,";
// Null removes the variable, while "" sets it to an empty value.
struct Root {
  explicit Root(const char* v) {
    if (v)
      ::setenv("CORVEL_ROOTDIR", v, 1);
    else
      ::unsetenv("CORVEL_ROOTDIR");
  }
  ~Root() { ::unsetenv("CORVEL_ROOTDIR"); }
};
}  // namespace

TEST(VClusterTest, PathTable) {
  struct Case {
    const char* root;
    const char* path;
    std::string expected;
  };
  // Dots and doubled slashes are forgiven in the root, not in the path's prefix: /srv/vc/./node1/x
  // misses root /srv/vc/node1. node10 misses too, since whole components must match.
  const Case cases[] = {
      {nullptr, "/srv/vc/node1/var/lib/corvel/queue/job-17", "/srv/vc/node1/var/lib/corvel/queue/job-17"},
      {"/srv/vc/node1", "/srv/vc/node1/var/lib/corvel/queue/job-17", M + "/var/lib/corvel/queue/job-17"},
      {"/srv/vc/node1/", "/srv/vc/node1/var/lib/corvel/queue/job-17", M + "/var/lib/corvel/queue/job-17"},
      {"/srv//vc/./node1", "/srv/vc/node1/var/lib/corvel/queue/job-17", M + "/var/lib/corvel/queue/job-17"},
      {"/srv/vc/node1", "/srv/vc/node1", M + "/."},
      {"/srv/vc/node1", "/srv/vc/node1/var//lib/", M + "/var//lib/"},
      {"/srv/vc/node1", "/srv/vc/node1/./x", M + "/./x"},
      {"/srv/vc/node1", "/srv/vc/./node1/x", "/srv/vc/./node1/x"},
      {"/srv/vc/node1", "/srv/vc/node10/x", "/srv/vc/node10/x"},
      {"/srv/vc/node1", "/etc/corvel/x", "/etc/corvel/x"},
      {"/srv/vc/node1", "/etc/hosts", "/etc/hosts"},
      {"/srv/vc/node1", "queue/job-1", M + "/queue/job-1"},
      {"/srv/a/../b", "/srv/b/x", "/srv/b/x"},  // ".." is never resolved
      {"/srv/a/../b", "/srv/a/../b/x", M + "/x"},
      {"/srv", "/srv//x", M + "/x"},
      {"", "/abs", "/abs"},
      {"", "a/b", M + "/a/b"},
  };
  for (const auto& c : cases) {
    Root r(c.root);
    EXPECT_EQ(makeVirtualPath(c.path), c.expected) << (c.root ? c.root : "<unset>") << " " << c.path;
  }
}

TEST(VClusterTest, NormaliseRule) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"/srv//vc/./node1/", "/srv/vc/node1/"}, {"./", "./"}, {"", "."},
                        {"//a", "/a"}, {"a/..", "a/.."}, {"/a/.", "/a/"}, {"/", "/"}};
  for (const auto& c : cases) EXPECT_EQ(vcluster::normalise(c.in), c.out) << c.in;
}
