// Which volumes a build of every local drive walks, read from mount tables given as files.
#include <gtest/gtest.h>

#include "SearchContext.h"
#include "SeekerFixture.h"

namespace seeker::test {
namespace {

// Turns either outcome into one string. Each root is followed by "|", so order and borders between
// roots both count in the comparison, and the prefix "error: " keeps a message from passing as a
// root.
std::string RootsOrError(const std::string& table) {
  drelk::test::TempDir tmp;
  drelk::test::WriteFile(tmp / "mountinfo", table);
  std::string out;
  try {
    for (const std::string& root : ResolveRoots("", (tmp / "mountinfo").string())) out += root + "|";
  } catch (const std::exception& e) {
    out = std::string("error: ") + e.what();
  }
  return out;
}

TEST(SeekerRoots, LocalVolumesOfTheMountTable) {
  struct Case {
    const char* name;
    std::string table;
    std::string expected;
  };
  // These mounts have no block device behind them, so none may appear in an answer, not even next
  // to real volumes.
  const std::string proc = "22 1 0:21 / /proc rw,nosuid shared:5 - proc proc rw\n"
                           "23 1 0:22 / /sys rw shared:6 - sysfs sysfs rw\n"
                           "24 1 0:5 / /dev rw shared:2 - devtmpfs udev rw,size=8g\n"
                           "25 24 0:23 / /dev/shm rw - tmpfs tmpfs rw\n";
  // A volume is known by its device and the folder of it that is mounted. "/mnt/a" and "/mnt/b"
  // both show "/" of 8:17, so the first one stands for both, while "/photos" of the same device is
  // a different pair and stays. In the escaped names the digits are octal: \040 is 32, a space,
  // \011 a tab and \134 a backslash.
  const std::vector<Case> cases = {
      {"block devices in table order, virtual ones left out",
       "1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n" + proc +
           "30 1 8:2 / /boot/efi rw shared:9 - vfat /dev/sda2 rw\n"
           "31 1 0:40 / /net rw - nfs4 server:/export rw\n"
           "32 1 0:41 / /home/u/remote rw,nosuid - fuse.sshfs u@host:/ rw\n"
           "33 1 0:42 / /var/lib/x rw - overlay overlay rw,lowerdir=/a\n"
           "34 1 259:3 / /data rw shared:12 - xfs /dev/nvme0n1p3 rw\n",
       "/|/boot/efi|/data|"},
      {"a volume mounted twice is walked once; a bind of a folder inside it is its own root",
       "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
       "40 1 8:17 / /mnt/a rw - ext4 /dev/sdb1 rw\n"
       "41 1 8:17 / /mnt/b rw - ext4 /dev/sdb1 rw\n"
       "42 1 8:17 /photos /srv/photos rw - ext4 /dev/sdb1 rw\n",
       "/|/mnt/a|/srv/photos|"},
      {"optical media are left out",
       "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
       "50 1 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
       "51 1 11:1 / /media/dvd ro - udf /dev/sr1 ro\n",
       "/|"},
      {"optional fields before the separator and escaped names",
       "1 0 8:1 / / rw shared:1 master:2 propagate_from:3 - ext4 /dev/sda1 rw\n"
       "60 1 8:33 / /media/my\\040disk rw,nosuid shared:40 - exfat /dev/sdc1 rw\n"
       "61 1 8:34 / /media/tab\\011and\\134slash rw - ext4 /dev/sdc2 rw\n",
       "/|/media/my disk|/media/tab\tand\\slash|"},
      {"only virtual and network mounts", proc + "31 1 0:40 / /net rw - nfs4 server:/export rw\n",
       "error: No local drives are available."},
      {"an empty table", "", "error: No local drives are available."},
  };
  for (const Case& c : cases) EXPECT_EQ(RootsOrError(c.table), c.expected) << c.name;
}

TEST(SeekerRoots, UnreadableMountTable) {
  try {
    ResolveRoots("", "/nonexistent/mountinfo");
    // Reached only when no exception was thrown; without this line a silent success would pass the
    // test.
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Cannot enumerate local drives.");
  }
}

TEST(SeekerRoots, LexicalNormalForm) {
  // In "/a/../../b" the first ".." cancels "a" and the second stays at the root, which leaves
  // "/b". A backslash is an ordinary character in a name here, not a separator.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/data/./x/../", "/data"}, {"/w//", "/w"},   {"/w/.", "/w"},          {"/", "/"},
      {"//a//b", "/a/b"},         {"/..", "/"},     {"/a\\b/", "/a\\b"},    {"/a/../../b", "/b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalFolder(in), out) << in;
}

// The machine's own table: whatever it holds, every root is an absolute path.
TEST(SeekerRoots, ThisMachinesVolumes) {
  // Both outcomes are accepted because the table depends on the machine: a container, for
  // instance, may have no block device mounted. Any other error text fails.
  try {
    const std::vector<std::string> roots = ResolveRoots("");
    for (const std::string& r : roots) EXPECT_EQ(r.front(), '/');
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "No local drives are available.");
  }
}

}  // namespace
}  // namespace seeker::test
