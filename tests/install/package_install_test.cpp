// The Debian package on a machine: installed with apt-get, run by an ordinary user from a
// folder of its own, removed again. Only on CI (CI=true), where the machine is disposable;
// elsewhere it skips, so that a developer's machine and the other work on it are left
// alone (tools/package-try.sh runs it there in a throw-away overlay chroot).
#include <string>

#include "package_fixture.h"

namespace {

using namespace packagetest;

class package_on_machine : public package {
 protected:
  void SetUp() override {
    if (!on_ci())
      GTEST_SKIP() << "installs into the system: only on CI (CI=true), or in the throw-away "
                      "chroot of tools/package-try.sh";
    package::SetUp();
  }
};

TEST_F(package_on_machine, installs_runs_from_any_folder_and_removes_cleanly) {
  ASSERT_NE(shell("dpkg-query -W -f='${Status}' varnolith").out, "install ok installed")
      << "varnolith is installed already: not touching it";
  const std::string apt = "DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y ";
  const outcome in = shell(apt + "install --no-install-recommends " + quote(deb.string()));
  ASSERT_EQ(in.status, 0) << in.out << in.err;
  // An ordinary user, with Debian's PATH for users, in a folder of its own, by either name.
  for (const char* command : {"demotext", "varnolith"}) {
    const outcome v = shell("cd " + quote(tmp.path.string()) +
                            " && runuser -u nobody -- env "
                            "PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games " +
                            command + " --version");
    EXPECT_EQ(v.status, 0) << command << ": " << v.err;
    EXPECT_EQ(v.out, std::string("demotext ") + MORV_VERSION + "\n") << command;
  }
  const outcome man = shell("MANWIDTH=80 man --warnings 6 demotext");
  EXPECT_EQ(man.status, 0) << man.err;
  EXPECT_EQ(man.err, "");

  const outcome out = shell(apt + "purge varnolith");
  ASSERT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_NE(shell("dpkg-query -W -f='${Status}' varnolith").out, "install ok installed");
  for (const char* gone :
       {"/usr/games/demotext", "/usr/games/varnolith", "/usr/lib/varnolith", "/usr/share/varnolith",
        "/usr/share/doc/varnolith", "/usr/share/man/man6/demotext.6.gz",
        "/usr/share/man/man6/varnolith.6.gz"})
    EXPECT_FALSE(fs::exists(gone)) << gone;
}

}  // namespace
