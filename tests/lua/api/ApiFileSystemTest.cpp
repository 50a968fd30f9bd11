/*
 * Drives the global `fs` table from Lua and compares its results with the real file system through
 * POSIX calls and std::filesystem. Most tests start from FsHost, lay out files under its root,
 * pass further paths in as Lua globals and then run a chunk whose `check` and `eq` raise on a
 * mismatch. Failures are expected as return values, false or nil with a message, except for wrong
 * argument types and invalid UTF-8, which raise. Tests that depend on permissions run their body
 * through RunAsUnprivileged, which hands back only an int, so the outcome is encoded in that
 * number and the files are inspected afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>

#include "lua/LuaTestHost.h"
#include "script/Sol.h"
#include "services/AtomicSave.h"
#include "services/ByteRange.h"
#include "support/TestSupport.h"

namespace drelk {
namespace {

namespace stdfs = std::filesystem;
using test::LuaHost;
using test::TempDir;

// A host whose Lua sees ROOT, a fresh folder, and a helper `check(cond, what)`.
struct FsHost {
  // Declared before `host` so that it is destroyed after it: the folder outlives the Lua state
  // that works in it.
  TempDir root;
  LuaHost host;
  FsHost() {
    host.lua.view()["ROOT"] = root.str();
    // Both helpers are globals, so chunks run later can call them. Level 2 makes the error point
    // at the line that called the helper, not at the helper itself.
    host.Run(R"lua(
      function check(cond, what) if not cond then error(what, 2) end end
      function eq(got, want, what)
        if got ~= want then error(string.format('%s: got %q, want %q', what, tostring(got), tostring(want)), 2) end
      end
    )lua");
  }
};

TEST(ApiFileSystemTest, PathTextOnPosix) {
  FsHost fs;
  // On POSIX a backslash is an ordinary name character, so 'a\\b' is a single name with no folder
  // part. An absolute second argument to `join` replaces the first. A trailing slash means an
  // empty last name: `dir` of 'a/b/' is 'a/b' and `base` is ''. A leading dot starts no extension,
  // so '.profile' has none. `table.unpack or unpack` covers Lua versions that have only one of the
  // two.
  fs.host.Run(R"lua(
    check(type(fs) == 'table' and drelk.fs == nil, 'fs is a global of its own')
    local cases = {
      {'join', {'/work', 'src/a.c'}, '/work/src/a.c'},
      {'join', {'/work', '/x'}, '/x'},
      {'join', {'/work', ''}, '/work/'},
      {'join', {'a\\b', 'c'}, 'a\\b/c'},
      {'dir', {'/a/b'}, '/a'}, {'dir', {'/a'}, '/'}, {'dir', {'/'}, '/'},
      {'dir', {'a'}, ''}, {'dir', {'a/b/'}, 'a/b'}, {'dir', {'a\\b'}, ''},
      {'base', {'/a/b.txt'}, 'b.txt'}, {'base', {'a/b/'}, ''}, {'base', {'/'}, ''},
      {'base', {'..\\..\\x'}, '..\\..\\x'},
      {'ext', {'a/b.txt'}, 'txt'}, {'ext', {'archive.tar.gz'}, 'gz'}, {'ext', {'a/.profile'}, ''},
      {'ext', {'name.'}, ''}, {'ext', {'x.txt:meta'}, 'txt:meta'}, {'ext', {'a/b/'}, ''},
      {'ext', {'..'}, ''},
      {'normalize', {'a/./b/../c'}, 'a/c'}, {'normalize', {'a/b/..'}, 'a/'},
      {'normalize', {'a/..'}, '.'}, {'normalize', {''}, ''}, {'normalize', {'a\\.\\b'}, 'a\\.\\b'},
    }
    for _, c in ipairs(cases) do
      eq(fs[c[1]]((table.unpack or unpack)(c[2])), c[3], c[1] .. '(' .. table.concat(c[2], ', ') .. ')')
    end
  )lua");
}

TEST(ApiFileSystemTest, StrictArgumentsRaise) {
  FsHost fs;
  // The `remove` case shows why NUL matters: cut at the NUL, the path would name ROOT/a and the
  // folder would be deleted, so the folder is checked afterwards. The other calls must report the
  // NUL in their usual way, and the message of `read` keeps the whole path, NUL included.
  fs.host.Run(R"lua(
    local ok, err = pcall(fs.read, 42)
    check(not ok and err:find('string expected'), 'a number is no path: ' .. tostring(err))
    check(not pcall(fs.read_range, ROOT, '0', 1), 'a numeric string is no offset')
    check(not pcall(fs.join, 'a'), 'a missing argument is refused')
    ok, err = pcall(fs.exists, '\255')
    check(not ok and #err > 0, 'invalid UTF-8 raises')
    check(not pcall(fs.dir, 'a\255'), 'invalid UTF-8 raises in path text too')
    -- A NUL byte is refused in each function's own failure form, never cut short.
    fs.mkdir(ROOT .. '/a')
    eq(fs.remove(ROOT .. '/a\0/../x'), false, 'remove with NUL')
    check(fs.is_dir(ROOT .. '/a'), 'folder kept')
    local r, msg = fs.read_range(ROOT .. '/a\0', 0, 1)
    eq(msg, 'Invalid file path', 'read_range with NUL')
    eq(select(2, fs.read('x\0y')), 'cannot open: x\0y', 'read with NUL')
    eq(fs.write(ROOT .. '/b\0c', 'x'), false, 'write with NUL')
  )lua");
}

TEST(ApiFileSystemTest, CanonicalAndSameFile) {
  FsHost fs;
  stdfs::create_directories(fs.root / "real/sub");
  stdfs::create_directory_symlink(fs.root / "real", fs.root / "link");
  test::WriteFile(fs.root / "real/sub/f.txt", "x");
  stdfs::create_hard_link(fs.root / "real/sub/f.txt", fs.root / "hard.txt");
  // The temporary folder may itself lie behind a link, so the expected results are built on its
  // resolved path and not on ROOT.
  const std::string real = stdfs::canonical(fs.root.path()).string();
  fs.host.lua.view()["REAL"] = real;
  // For 'link/missing/../x/y' the existing part 'link' resolves to 'real', and the missing rest is
  // tidied as text, giving real/x/y. `same_file` has to compare the items themselves: a hard link
  // has a different path that no link resolution would turn into the other one.
  fs.host.Run(R"lua(
    eq(fs.canonical(ROOT .. '/link/missing/../x/y'), REAL .. '/real/x/y', 'missing rest under a link')
    eq(fs.canonical(ROOT .. '/link/sub/f.txt'), REAL .. '/real/sub/f.txt', 'existing path')
    eq(fs.canonical(''), '', 'empty path')
    check(fs.canonical('relative'):sub(1, 1) == '/', 'relative made absolute')
    check(fs.same_file(ROOT .. '/real/sub/f.txt', ROOT .. '/link/./sub/../sub/f.txt'), 'through . and ..')
    check(fs.same_file(ROOT .. '/hard.txt', ROOT .. '/real/sub/f.txt'), 'hard link')
    check(not fs.same_file(ROOT .. '/hard.txt', ROOT .. '/missing'), 'missing path')
    check(not fs.same_file(ROOT .. '/hard.txt', ROOT .. '/real'), 'different items')
  )lua");
}

TEST(ApiFileSystemTest, WholeFiles) {
  FsHost fs;
  stdfs::create_directory(fs.root / "folder");
  // /dev/full accepts an open but fails writes with "no space left", so a write is seen to fail
  // after a successful open. 'a\0b' checks that content is handled by length and does not end at a
  // NUL. In the last case a plain file stands where a folder is needed, so the atomic write has
  // nowhere to put its copy.
  fs.host.Run(R"lua(
    eq(select(2, fs.read(ROOT .. '/folder')), 'cannot open: ' .. ROOT .. '/folder', 'a folder is not read')
    eq(select(2, fs.read(ROOT .. '/missing')), 'cannot open: ' .. ROOT .. '/missing', 'missing file')
    check(fs.write(ROOT .. '/new/deep/f.bin', 'a\0b'), 'write creates folders')
    local bytes, err = fs.read(ROOT .. '/new/deep/f.bin')
    check(bytes == 'a\0b' and err == nil, 'bytes read back')
    eq(fs.write('/dev/full', 'x'), false, 'a full disk is a failed write')
    fs.write(ROOT .. '/empty', '')
    eq(fs.read(ROOT .. '/empty'), '', 'empty file')
    check(fs.write_atomic(ROOT .. '/new/deep/f.bin', 'replaced'), 'atomic replace')
    eq(fs.read(ROOT .. '/new/deep/f.bin'), 'replaced', 'atomic content')
    fs.write(ROOT .. '/plain', 'file')
    eq(fs.write_atomic(ROOT .. '/plain/child', 'x'), false, 'a file in the way')
  )lua");
  // Neither the atomic replace that succeeded nor the one that failed may leave a temporary copy
  // anywhere in the tree.
  for (const auto& entry : stdfs::recursive_directory_iterator(fs.root.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  // The target's mode survives the atomic replace.
  for (mode_t mode : {0600, 0755}) {
    // to_string prints the mode in decimal, so 0600 gives the name "mode384" and 0755 gives
    // "mode493"; only distinct names matter here.
    const std::string path = (fs.root / ("mode" + std::to_string(mode))).string();
    test::WriteFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    fs.host.lua.view()["P"] = path;
    fs.host.Run("check(fs.write_atomic(P, 'new'), 'replace')");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits,
    // so a gained special bit fails too.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(test::ReadFile(path), "new");
  }
}

TEST(ApiFileSystemTest, DecodeText) {
  FsHost fs;
  // The limit is inclusive: 8 * 1024 * 1024 = 8388608 bytes decode, one more is refused. An empty
  // or non-string encoding counts as none requested. Byte 233 begins a multi-byte UTF-8 sequence
  // that never follows, so without a request the text is read as iso-8859-1 with `assumed` set,
  // while an explicit 'utf-8' request fails. Line ends become '\n' in the text and `eol` keeps the
  // original kind. A nil third entry in `failures` means that any message will do.
  fs.host.Run(R"lua(
    local big = string.rep('a', 8388608)
    local t = fs.decode_text(big)
    check(t and #t.text == 8388608, 'exactly 8 MiB is decoded')
    eq(select(2, fs.decode_text(big .. 'a')), 'Text decoding is limited to 8 MiB.', '8 MiB + 1')
    eq(select(2, fs.decode_text(42)), 'Text bytes must be a string.', 'a number')
    eq(select(2, fs.decode_text(nil)), 'Text bytes must be a string.', 'nil')
    local cases = {
      -- bytes, requested, text, encoding, assumed, eol
      {'abc', nil, 'abc', 'utf-8', false, 'lf'},
      {'abc', '', 'abc', 'utf-8', false, 'lf'},
      {'abc', 42, 'abc', 'utf-8', false, 'lf'},
      {'\239\187\191hi', nil, 'hi', 'utf-8-bom', false, 'lf'},
      {'a\r\nb\r\n', nil, 'a\nb\n', 'utf-8', false, 'crlf'},
      {'a\nb\r\n', nil, 'a\nb\n', 'utf-8', false, 'mixed'},
      {'a\rb', nil, 'a\nb', 'utf-8', false, 'cr'},
      {'caf\233', nil, 'caf\195\169', 'iso-8859-1', true, 'lf'},
    }
    for i, c in ipairs(cases) do
      local r, err = fs.decode_text(c[1], c[2])
      check(r, 'case ' .. i .. ': ' .. tostring(err))
      eq(r.text, c[3], 'text ' .. i); eq(r.encoding, c[4], 'encoding ' .. i)
      eq(r.assumed, c[5], 'assumed ' .. i); eq(r.eol, c[6], 'eol ' .. i)
      local keys = 0
      for _ in pairs(r) do keys = keys + 1 end
      eq(keys, 4, 'four keys')
    end
    local failures = {
      {'\239\187\191hi', 'utf-16le', 'BOM conflicts with the selected encoding'},
      {'abc', 'no-such', 'Unknown encoding'},
      {'a\0b', nil, 'File contains NUL characters; use the hex editor'},
      {'caf\233', 'utf-8', nil},
    }
    for i, c in ipairs(failures) do
      local r, err = fs.decode_text(c[1], c[2])
      check(r == nil and type(err) == 'string', 'failure ' .. i)
      if c[3] then eq(err, c[3], 'failure ' .. i) end
    end
  )lua");
}

TEST(ApiFileSystemTest, ByteRanges) {
  FsHost fs;
  test::WriteFile(fs.root / "f.bin", std::string("0123456789abcdefghij"));  // 20 bytes
  stdfs::create_directory(fs.root / "dir");
  // With 20 bytes, offset 20 is a valid empty read and 21 is an error; a read from 10 asking for
  // 100 is cut to the 10 bytes left. Offsets arrive as Lua numbers, so the largest allowed is 2^53
  // - 1 = 9007199254740991, below which a double holds integers exactly. A patch is never cut: at
  // 18, two bytes end at 20 and pass, three would end at 21. The expected bytes must match the
  // file first, so '0124' against '0123' writes nothing.
  fs.host.Run(R"lua(
    local f = ROOT .. '/f.bin'
    local r = fs.read_range(f, 20, 5)
    check(r and r.bytes == '' and r.size == 20 and r.offset == 20, 'offset at the end')
    eq(select(2, fs.read_range(f, 21, 5)), 'Offset is beyond end of file', 'one past the end')
    eq(fs.read_range(f, 0, 0).bytes, '', 'size 0')
    check(fs.read_range(f, 0, 65536), 'size 65536')
    eq(fs.read_range(f, 10, 100).bytes, 'abcdefghij', 'cut at the end')
    for _, bad in ipairs({{1.5, 1}, {-1, 1}, {0/0, 1}, {math.huge, 1}, {0, 65537}, {0, -1}, {9007199254740992, 1}}) do
      eq(select(2, fs.read_range(f, bad[1], bad[2])), 'Invalid byte range', 'range ' .. tostring(bad[1]) .. ',' .. bad[2])
    end
    eq(select(2, fs.read_range(f, 9007199254740991, 1)), 'Offset is beyond end of file', 'largest offset passes the check')
    eq(select(2, fs.read_range(ROOT .. '/dir', 0, 1)), 'Not a readable regular file', 'folder')
    eq(select(2, fs.read_range('', 0, 1)), 'Invalid file path', 'empty path')
    local eqmsg = 'Overwrite requires equal, nonempty byte ranges (maximum 65536 bytes)'
    eq(select(2, fs.patch_range(f, 0, '', '')), eqmsg, 'empty expected')
    eq(select(2, fs.patch_range(f, 0, '0', '12')), eqmsg, 'unequal lengths')
    eq(select(2, fs.patch_range(f, 1.5, '1', '2')), 'Invalid byte offset', 'fractional offset')
    eq(select(2, fs.patch_range(f, 0, '0124', 'wxyz')), 'File bytes changed; reload before writing', 'one byte differs')
    eq(fs.read(f), '0123456789abcdefghij', 'file untouched')
    eq(select(2, fs.patch_range(f, 18, 'ij?', 'IJ!')), 'Range is beyond end of file', 'one past the end')
    local ok, err = fs.patch_range(f, 18, 'ij', 'IJ')
    check(ok == true and err == nil, 'range ending at the end')
    eq(fs.read(f), '0123456789abcdefghIJ', 'patched')
  )lua");
}

TEST(ApiFileSystemTest, ReadOnlyFileIsNotPatchedByAnUnprivilegedUser) {
  // Root ignores permission bits, so the check runs as nobody on a file it can reach.
  char pattern[] = "/tmp/drelk-fs-XXXXXX";
  // mkdtemp creates the folder with mode 0700, so it has to be opened to 0755 or the unprivileged
  // user could not reach the file and would fail for the wrong reason.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ::chmod(dir.c_str(), 0755);
  const std::string file = dir + "/ro.bin";
  test::WriteFile(file, "abcd");
  ::chmod(file.c_str(), 0444);
  // The body returns 0 for the expected message and 1 for anything else, since only an int comes
  // back from the other user.
  auto body = [&] {
    return FileByteRange::PatchRange(file, 0, "ab", "AB") == "Cannot open file for writing" ? 0 : 1;
  };
  int status = test::RunAsUnprivileged(body);
  // -1 means the user could not be switched. The test then runs the body as the current user, for
  // whom the read-only mode already counts if that user is not root.
  if (status == -1) status = body();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(test::ReadFile(file), "abcd");
  stdfs::remove_all(dir);
}

// The other user of a shared folder, in the write of the temporary copy: the target is moved
// aside and a link to the writer's own file put in its place.
std::string g_target, g_aside, g_victim;
// Stands in for the write call of the save code, so the swap happens at a known moment: after the
// target has been examined and before its first byte is written.
long SwapInALinkThenWrite(int fd, const void* data, unsigned long size) {
  // An empty `g_target` marks the swap as done, so a second write call passes straight through and
  // does not move the link aside.
  if (!g_target.empty()) {
    // If the swap itself fails, the process ends with 97, a status the test does not accept, so a
    // broken setup cannot pass as a refused write.
    if (::rename(g_target.c_str(), g_aside.c_str()) != 0 || ::symlink(g_victim.c_str(), g_target.c_str()) != 0)
      ::_exit(97);
    g_target.clear();
  }
  return ::write(fd, data, size);
}

// A script's atomic write of a root file anyone may write, in a folder anyone may change, is
// rewritten in place (the copy cannot be root's): a link swapped in meanwhile leads nowhere.
TEST(ApiFileSystemTest, AtomicWriteIsNotLedThroughALinkSwappedIn) {
  FsHost fs;
  ::chmod(fs.root.str().c_str(), 0755);
  // `shared` is where the link is swapped in, and `home` holds the file the link will point to.
  const std::string shared = fs.root.str() + "/shared", home = fs.root.str() + "/home";
  stdfs::create_directory(shared);
  ::chmod(shared.c_str(), 0777);
  stdfs::create_directory(home);
  g_target = shared + "/notes.txt";
  g_aside = shared + "/moved.txt";
  g_victim = home + "/.bashrc";
  test::WriteFile(g_target, "root's text");
  ::chmod(g_target.c_str(), 0666);
  test::WriteFile(g_victim, "alias ll='ls -l'");
  // The writer owns the victim file, so permission bits would not stop a write through the link.
  // Its unchanged text can then only come from how the save treats the link.
  ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(g_victim.c_str(), 65534, 65534), 0);
  fs.host.lua.view()["P"] = g_target;
  // The hook empties `g_target` where it runs, so the later checks use their own copy of the path.
  const std::string target = g_target;
  const int rc = test::RunAsUnprivileged([&] {
    SetSaveWriteFunctionForTesting(&SwapInALinkThenWrite);
    // Status 2 means the chunk raised, which keeps a script error apart from the two legitimate
    // answers, 0 for true and 1 for false.
    if (!fs.host.lua.RunChunk("WROTE = fs.write_atomic(P, 'the script text')", "swap")) return 2;
    return fs.host.lua.view()["WROTE"].get<bool>() ? 0 : 1;
  });
  if (rc == -1) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  // Either answer is acceptable as long as it is honest. After the swap `g_aside` names the
  // original file, so true requires the new text there and false requires the old text; the victim
  // and the link stay as they were in both cases.
  ASSERT_TRUE(rc == 0 || rc == 1) << rc;
  EXPECT_EQ(test::ReadFile(g_victim), "alias ll='ls -l'");
  EXPECT_TRUE(stdfs::is_symlink(target));
  EXPECT_EQ(test::ReadFile(g_aside), rc == 0 ? "the script text" : "root's text");
}

// A script's atomic write follows a link only where the kernel would (another user's link in
// a sticky folder writable by all is refused, the writer's own is written through), and never
// replaces a FIFO: false, and nothing changes.
TEST(ApiFileSystemTest, AtomicWriteRefusesAnotherUsersLinkInAStickyFolderAndANode) {
  FsHost fs;
  ::chmod(fs.root.str().c_str(), 0755);
  const stdfs::path shared = fs.root / "tmp", home = fs.root / "home";
  stdfs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  stdfs::create_directory(home);
  test::WriteFile(home / ".bashrc", "alias ll='ls -l'");
  test::WriteFile(home / "own.txt", "old");
  // Owned by the writer, these files could be written by permission alone, so the refusal of
  // 'planted' has to come from the rule about links.
  for (const stdfs::path& p : {home, home / ".bashrc", home / "own.txt"}) ::chown(p.c_str(), 65534, 65534);
  stdfs::create_symlink(home / ".bashrc", shared / "planted");
  // The kernel's rule for sticky folders also lets a link through when it belongs to the folder's
  // owner. As created, the link has that same owner, so it is given to a third user, neither the
  // folder's owner nor the writer.
  ASSERT_EQ(::lchown((shared / "planted").c_str(), 1, 1), 0);  // another user's link
  stdfs::create_symlink(home / "own.txt", shared / "mine");
  ASSERT_EQ(::lchown((shared / "mine").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::mkfifo((shared / "pipe").c_str(), 0666), 0);
  fs.host.lua.view()["SHARED"] = shared.string();
  const int rc = test::RunAsUnprivileged([&] {
    // A failed assert makes RunChunk return false and the status 1. The order puts the two
    // refusals first, so the successful write through 'mine' also shows that they left the host
    // usable.
    return fs.host.lua.RunChunk(R"lua(
      assert(fs.write_atomic(SHARED .. '/planted', 'script text') == false, 'planted link')
      assert(fs.write_atomic(SHARED .. '/pipe', 'script text') == false, 'FIFO')
      assert(fs.write_atomic(SHARED .. '/mine', 'script text') == true, 'own link')
    )lua", "links") ? 0 : 1;
  });
  if (rc == -1) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(test::ReadFile(home / ".bashrc"), "alias ll='ls -l'");
  EXPECT_EQ(test::ReadFile(home / "own.txt"), "script text");
  EXPECT_TRUE(stdfs::is_symlink(shared / "planted"));
  // The link is still a link while own.txt holds the new text: the save replaced the content
  // behind it and not the link itself.
  EXPECT_TRUE(stdfs::is_symlink(shared / "mine"));
  EXPECT_TRUE(stdfs::is_fifo(shared / "pipe"));
}

TEST(ApiFileSystemTest, ItemsAndListing) {
  FsHost fs;
  stdfs::create_directory(fs.root / "zeta");
  test::WriteFile(fs.root / "alpha", "12345");
  test::WriteFile(fs.root / "Beta", "");
  test::WriteFile(fs.root / "..\\..\\x", "");
  // Nothing named 'nowhere' exists, so this link has an entry in the folder but no target. `list`
  // must show it, while `exists` and `is_dir` follow it and answer false.
  stdfs::create_symlink(fs.root / "nowhere", fs.root / "dangling");
  stdfs::create_symlink(fs.root / "alpha", fs.root / "to-alpha");
  stdfs::create_directory_symlink(fs.root / "zeta", fs.root / "to-zeta");
  // 2000-01-01 00:00:00 UTC
  struct utimbuf times {946684800, 946684800};
  // utimbuf holds access time first and modification time second; both are set to the same moment
  // so `stat` has a known value to return.
  ASSERT_EQ(::utime((fs.root / "alpha").c_str(), &times), 0);
  // Folders come first, and a link to a folder counts as one. Within a group the order ignores
  // case, which puts Beta between alpha and dangling. In the error check, 22 is the length of
  // 'cannot list ' (12), '/missing' (8) and ': ' (2); the system's own text after that is not
  // compared. `mtime` counts seconds from 1601, which is 11644473600 before 1970: 11644473600 +
  // 946684800 = 12591158400.
  fs.host.Run(R"lua(
    local list, err = fs.list(ROOT)
    check(list, tostring(err))
    local names = {}
    for i, e in ipairs(list) do names[i] = e.name .. (e.is_dir and '/' or '') .. (e.is_symlink and '@' or '') end
    eq(table.concat(names, ' '), 'to-zeta/@ zeta/ ..\\..\\x alpha Beta dangling@ to-alpha@', 'order')
    eq(select(2, fs.list(ROOT .. '/missing')):sub(1, #ROOT + 22), 'cannot list ' .. ROOT .. '/missing: ', 'missing folder')
    eq(#fs.list(ROOT .. '/zeta'), 0, 'empty folder')
    local x, e1 = fs.exists(ROOT .. '/missing'); check(x == false and e1 == nil, 'missing')
    x, e1 = fs.exists(ROOT .. '/alpha'); check(x == true and e1 == nil, 'exists')
    check(not fs.exists(ROOT .. '/dangling') and not fs.is_dir(ROOT .. '/dangling'), 'dangling link')
    check(fs.is_dir(ROOT .. '/to-zeta') and not fs.is_dir(ROOT .. '/alpha'), 'is_dir')
    local st = fs.stat(ROOT .. '/to-alpha')
    check(st.is_symlink and st.is_file and not st.is_dir and st.size == 5, 'stat of a link')
    check(math.abs(st.mtime - 12591158400) < 1, 'mtime counts from 1601: ' .. st.mtime)
    st = fs.stat(ROOT .. '/zeta')
    check(st.is_dir and not st.is_file and st.size == 0 and not st.is_symlink, 'stat of a folder')
    local none, msg = fs.stat(ROOT .. '/missing')
    check(none == nil and #msg > 0, 'stat of a missing path')
  )lua");
}

TEST(ApiFileSystemTest, CreatingRemovingAndRenaming) {
  FsHost fs;
  // A second folder outside the root, reached only through links, shows whether a removal strays
  // beyond the tree it was given.
  TempDir outside;
  test::WriteFile(outside / "keep.txt", "keep");
  stdfs::create_directories(fs.root / "tree/a/b");
  test::WriteFile(fs.root / "tree/a/b/f", "x");
  stdfs::create_directory_symlink(outside.path(), fs.root / "tree/a/out");
  stdfs::create_directory_symlink(outside.path(), fs.root / "link");
  fs.host.lua.view()["OUT"] = outside.str();
  // A prefix containing a separator or NUL is refused, because it could place the folder somewhere
  // other than directly under the parent. The name ends in 32 hex digits even when the prefix is
  // empty. With a trailing slash the system would resolve 'link/' to its target, yet `remove` must
  // take away the link and keep the target's content. `rename` replaces an existing file but
  // refuses a folder as target, even an empty one.
  fs.host.Run(R"lua(
    local fail = 'Cannot create unique directory'
    local p = fs.make_unique_directory(ROOT .. '/u/v', 'tmp-')
    check(p and p:match('/u/v/tmp%-' .. string.rep('%x', 32) .. '$') and fs.is_dir(p), 'unique folder ' .. tostring(p))
    check(fs.make_unique_directory(ROOT, '') ~= fs.make_unique_directory(ROOT, ''), 'two calls, two folders')
    for _, prefix in ipairs({'a/b', 'a\\b', 'a\0b'}) do
      eq(select(2, fs.make_unique_directory(ROOT, prefix)), fail, 'prefix ' .. prefix)
    end
    eq(select(2, fs.make_unique_directory('', 'x')), fail, 'empty parent')
    fs.write(ROOT .. '/file', 'f')
    eq(select(2, fs.make_unique_directory(ROOT .. '/file', 'x')), fail, 'a file as parent')
    check(fs.mkdir(ROOT .. '/m/n') and fs.mkdir(ROOT .. '/m/n'), 'mkdir twice')
    eq(fs.mkdir(ROOT .. '/file/sub'), false, 'a file in the way')
    eq(fs.remove_file(ROOT .. '/tree'), false, 'a full folder is not removed singly')
    check(fs.remove_file(ROOT .. '/missing'), 'missing counts as removed')
    check(fs.remove(ROOT .. '/tree'), 'tree removed')
    check(not fs.exists(ROOT .. '/tree'), 'tree gone')
    check(fs.remove(ROOT .. '/link/'), 'link/ removed')
    check(not fs.exists(ROOT .. '/link') and fs.read(OUT .. '/keep.txt') == 'keep', 'link target kept')
    fs.write(ROOT .. '/r1', 'one'); fs.write(ROOT .. '/r2', 'two')
    check(fs.rename(ROOT .. '/r1', ROOT .. '/r2'), 'rename replaces a file')
    check(fs.read(ROOT .. '/r2') == 'one' and not fs.exists(ROOT .. '/r1'), 'replaced')
    fs.mkdir(ROOT .. '/d1'); fs.mkdir(ROOT .. '/d2')
    eq(fs.rename(ROOT .. '/d1', ROOT .. '/d2'), false, 'a folder target is refused')
    eq(fs.rename(ROOT .. '/missing', ROOT .. '/x'), false, 'missing source')
  )lua");
}

TEST(ApiFileSystemTest, RenameAcrossFileSystems) {
  FsHost fs;
  struct stat a {}, b {};
  ASSERT_EQ(::stat(fs.root.str().c_str(), &a), 0);
  // Different st_dev values mean different file systems. On a single one a plain rename would
  // succeed and the move by copying would not be exercised.
  if (::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "/dev/shm is on the temporary folder's file system; no second one to move to";
  }
  // mkdtemp writes the chosen name back into this array, so the array has to be writable; it then
  // serves both the target path and the cleanup at the end.
  char pattern[] = "/dev/shm/drelk-fs-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string target = std::string(pattern) + "/moved";
  test::WriteFile(fs.root / "src", "payload");
  ::chmod((fs.root / "src").c_str(), 0640);
  fs.host.lua.view()["T"] = target;
  fs.host.Run("check(fs.rename(ROOT .. '/src', T), 'moved across')");
  EXPECT_EQ(test::ReadFile(target), "payload");
  EXPECT_FALSE(stdfs::exists(fs.root / "src"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The system's rename cannot cross file systems, so the target is a newly created file and its
  // mode has to be carried over explicitly. 0640 also differs from the usual default of 0644.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  stdfs::remove_all(pattern);
}

TEST(ApiFileSystemTest, RevealStartsTheOpenerOnTheFolder) {
  FsHost fs;
  TempDir bin;
  const std::string record = (bin / "args").string();
  test::WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > " + record + ".part && mv " + record + ".part " + record + "\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  test::WriteFile(fs.root / "a file.txt", "x");
  const char* oldPath = ::getenv("PATH");
  // Copied into a string because setenv may invalidate the pointer that getenv returned. The old
  // value stays behind the new folder in PATH, since the script still needs `mv`.
  const std::string saved = oldPath ? oldPath : "";
  ::setenv("PATH", (bin.str() + ":" + saved).c_str(), 1);
  fs.host.Run(R"lua(
    local ok, msg = fs.reveal('')
    check(ok == false and msg == 'No valid file path to reveal', 'empty')
    ok, msg = fs.reveal(ROOT .. '/missing')
    check(ok == false and msg == 'Path does not exist: ' .. ROOT .. '/missing', 'missing')
    ok, msg = fs.reveal(ROOT .. '/a file.txt')
    check(ok == true and msg == '', 'started: ' .. tostring(msg))
  )lua");
  ::setenv("PATH", saved.c_str(), 1);
  // The opener runs on its own after `reveal` returns, so the record is polled for: 200 waits of
  // 20 ms, about 4 seconds at most.
  for (int i = 0; i < 200 && !stdfs::exists(record); ++i) ::usleep(20000);
  // The argument is the folder containing the file and not the file, and it arrives as one
  // argument without quotes or escapes.
  EXPECT_EQ(test::ReadFile(record), fs.root.str());
}

}  // namespace
}  // namespace drelk
